# ebq_reproducible(<target>...): puts the flags of reproducible_flags.txt for
# this compiler on each target (PRIVATE), so that the engine's guarantee does
# not depend on the flags of a project that uses it.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/reproducible_flags.txt _ebq_flag_lines REGEX "^[a-z]+:")
foreach(_line ${_ebq_flag_lines})
  string(REGEX MATCH "^([a-z]+): *(.*)$" _match "${_line}")
  separate_arguments(_flags NATIVE_COMMAND "${CMAKE_MATCH_2}")
  set(EBQ_REPRODUCIBLE_FLAGS_${CMAKE_MATCH_1} ${_flags})
endforeach()
if(MSVC)
  set(EBQ_REPRODUCIBLE_FLAGS ${EBQ_REPRODUCIBLE_FLAGS_msvc})
else()
  set(EBQ_REPRODUCIBLE_FLAGS ${EBQ_REPRODUCIBLE_FLAGS_gnu})
endif()

function(ebq_reproducible)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${EBQ_REPRODUCIBLE_FLAGS})
  endforeach()
endfunction()

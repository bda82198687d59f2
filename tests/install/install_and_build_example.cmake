# Run by CTest with cmake -P; the -D variables come from CMakeLists.txt here.
# 1. cmake --install the build into WORK_DIR/prefix;
# 2. check that the headers, the library and the package files arrived (and
#    that the test hooks did not);
# 3. configure and build examples/ on its own against that prefix;
# 4. run it and the in-tree example; their outputs must be identical;
# 5. with OCTAVE_PLUGINS, call the installed plug-ins from the installed folder
#    on a two-site problem whose optimum is known (and read their help).
cmake_minimum_required(VERSION 3.25)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

foreach(file ${INCLUDEDIR}/ebq/optimizer.h ${INCLUDEDIR}/ebq/types.h ${INCLUDEDIR}/ebq/labeling.h
             ${LIBDIR}/libebq_engine.a ${LIBDIR}/libebq_labeling.a
             ${LIBDIR}/cmake/ebq/ebqConfig.cmake ${LIBDIR}/cmake/ebq/ebqConfigVersion.cmake
             ${LIBDIR}/cmake/ebq/ebqTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The test and benchmark hooks are not part of the installed interface.
if(EXISTS ${prefix}/${INCLUDEDIR}/ebq/testing)
  message(FATAL_ERROR "installed: ${INCLUDEDIR}/ebq/testing")
endif()

# Only the scratch prefix may satisfy find_package(ebq).
run_step("configuring the outside project" ${CMAKE_COMMAND}
  -S ${EXAMPLE_SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_step("building the outside project" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

run_step("running the outside example" ${WORK_DIR}/build/grid_example)
set(outside "${step_output}")
run_step("running the in-tree example" ${REFERENCE_PROGRAM})
set(inside "${step_output}")

if(NOT outside MATCHES "energy before: [0-9.e+]+.*energy after: +[0-9.e+]+")
  message(FATAL_ERROR "unexpected example output:\n${outside}")
endif()
if(NOT outside STREQUAL inside)
  message(FATAL_ERROR "outside build prints\n${outside}\nbut the in-tree build prints\n${inside}")
endif()
message(STATUS "outside build of examples/ matches the in-tree build:\n${outside}")

if(OCTAVE_PLUGINS)
  set(folder ${prefix}/${LIBDIR}/ebq/octave)
  # Sites 0 and 1 prefer labels 0 and 1 (cost 5 otherwise), joined by weight 1;
  # equal guide values. From labels (1, 0): energy 5 + 5 + 1 = 11; the optimum
  # (0, 1) costs 0 + 0 + 1 = 1.
  set(arguments "[1; 0], single([0 5; 5 0]), sparse([0 1; 1 0]), single(zeros(2)), single([1 1])")
  set(channel "single([0 0])")
  file(WRITE ${WORK_DIR}/call_installed_plugins.m "
addpath('${folder}');
for name = {'Ebbrin', 'Quellin'}
  assert(strcmp(which(name{1}), ['${folder}/', name{1}, '.mex']), 'not the installed %s', name{1});
  assert(~isempty(strfind(help(name{1}), name{1})), 'no help for %s', name{1});
end
[l, e0, e1] = Ebbrin(${arguments}, 1);
assert(isequal(l(:), [0; 1]) && e0 == 11 && e1 == 1, 'Ebbrin: unexpected result');
[l, e0, e1] = Quellin(${arguments}, ${channel}, ${channel}, ${channel}, 1);
assert(isequal(l(:), [0; 1]) && e0 == 11 && e1 == 1, 'Quellin: unexpected result');
")
  run_step("calling the installed plug-ins" ${CMAKE_COMMAND} -E env OCTAVE_HISTFILE=/dev/null
    ${OCTAVE_CLI} --norc ${WORK_DIR}/call_installed_plugins.m)
endif()

# The Makefile of the Octave package's src/ (scripts/make_octave_pkg.sh puts
# it there): `pkg install` runs it, with MKOCTFILE set to this Octave's
# mkoctfile and --jobs for parallel compiles. It builds Ebbrin.mex,
# Quellin.mex and ebq_label.mex from the sources that plugin/plugins.txt
# lists, each linked with its own copy of the engine and the core (compiled
# once), with the flags of reproducible_flags.txt, which keep every result
# the same bit for bit as in the project's other builds.
MKOCTFILE ?= mkoctfile

EXACT_FLAGS := $(shell sed -n 's/^gnu: *//p' reproducible_flags.txt)
# mkoctfile takes its compiler flags from the environment.
export CXXFLAGS := $(shell $(MKOCTFILE) -p CXXFLAGS) -std=c++17 $(EXACT_FLAGS)
# The core reaches the engine's private headers (its sweep driver) too.
INCLUDES := -Iengine/include -Icore/include -Iengine/src -Iplugin

PLUGINS := $(shell sed -n 's/^\([A-Za-z_]*\):.*/\1/p' plugin/plugins.txt | grep -vx helpers)
plugin_sources = $(addprefix plugin/,$(shell sed -n 's/^$(1): *//p' plugin/plugins.txt))
objects = $(patsubst %.cpp,obj/%.o,$(1))

LIBRARY_SOURCES := $(sort $(wildcard engine/src/*.cpp) $(wildcard core/src/*.cpp))
LIBRARY_OBJECTS := $(call objects,$(LIBRARY_SOURCES))

all: $(addsuffix .mex,$(PLUGINS))

obj/%.o: %.cpp $(wildcard engine/include/ebq/*.h engine/src/*.h core/include/ebq/*.h plugin/*.h)
	@mkdir -p $(dir $@)
	$(MKOCTFILE) --mex -c $(INCLUDES) $< -o $@

define plugin_rule
$(1).mex: $$(call objects,$$(call plugin_sources,$(1))) $$(LIBRARY_OBJECTS)
	$$(MKOCTFILE) --mex -o $$@ $$^
endef
$(foreach plugin,$(PLUGINS),$(eval $(call plugin_rule,$(plugin))))

clean:
	rm -rf obj $(addsuffix .mex,$(PLUGINS))

.PHONY: all clean

// Fuzz target: mexFunction of Quellin through the stand-in host (see
// plugin_fuzz.h for the inputs and the properties checked).
#include "plugin_fuzz.h"

const ebqfuzz::PluginShape ebqfuzz::pluginShape{8, 3};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ebqfuzz::plugin_fuzz::run(data, size, mexFunction);
  return 0;
}

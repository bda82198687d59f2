/*
 * Builds the argument list of a plug-in call from a problem, runs mexFunction on it, and supplies
 * the model energy for the same inputs. Whatever differs between plug-ins is read from
 * pluginUnderTest. A one-shot flag shared with the replaced operator new injects an allocation
 * failure.
 */
#include "plugin_harness.h"

#include <new>

namespace {
bool failNothrowNew = false;
}

void failNextNothrowNew() { failNothrowNew = true; }

// Replaces the program's non-throwing allocation so a test can make the
// front-end's allocation of the optimizer fail. Otherwise it allocates as
// the throwing form does, so that deallocation matches.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (failNothrowNew) {
    // Disarmed before returning, so one request fails; until a nothrow request comes, the flag
    // stays armed.
    failNothrowNew = false;
    return nullptr;
  }
  try {
    return ::operator new(bytes);
  } catch (...) {
    return nullptr;
  }
}

Arguments::Arguments(const Problem& p, std::optional<double> flag)
    : inputs(ebqtest::pluginInputs(p, pluginUnderTest.channelCount, flag)) {}

mexhost::ArrayPtr& Arguments::slot(int position) {
  // Growing can move the elements, invalidating references returned earlier.
  if (position >= static_cast<int>(inputs.size())) inputs.resize(position + 1);
  return inputs[position];
}

mexhost::CallResult Arguments::run(int nlhs, int inputCount) const {
  std::vector<const mxArray*> list = ebqtest::pointersOf(inputs);
  // A larger count pads with the first input: 8 inputs and inputCount 10 repeat it at positions 8
  // and 9.
  if (inputCount >= 0) list.resize(inputCount, list.empty() ? nullptr : list.front());
  return mexhost::call(mexFunction, nlhs, list);
}

int flagPosition() { return pluginUnderTest.requiredInputs; }

std::string errorId(const char* kind) { return std::string(pluginUnderTest.name) + ":" + kind; }

ebq::PairCostGuided guideImagesOf(const Problem& p) {
  // Holds pointers into p, which must outlive the result.
  ebq::PairCostGuided images{p.guide.data(), {nullptr, nullptr, nullptr}};
  if (pluginUnderTest.channelCount == 3)
    for (int c = 0; c < 3; ++c) images.channels[c] = p.channels[c].data();
  return images;
}

float plainEnergy(const Problem& p, const std::vector<int>& labels) {
  const Arguments args(p);
  return ebqtest::pluginEnergy(ebqtest::pointersOf(args.inputs), pluginUnderTest.channelCount,
                               labels);
}

std::vector<int> asLabels(const std::vector<double>& values) {
  // Conversion drops fractions: 2.9 becomes 2.
  return std::vector<int>(values.begin(), values.end());
}

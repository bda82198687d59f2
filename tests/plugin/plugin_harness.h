// Driving a plug-in's mexFunction through the stand-in host.
//
// Each test program is built for one plug-in and defines `pluginUnderTest`;
// the tests of contract_test.cpp run for both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ebq/optimizer.h"
#include "mexhost.h"
#include "plugin_problems.h"
#include "plugins.h"

struct PluginUnderTest {
  const ebq::plugin::PluginDescription& description;
  // Written out here, not taken from the description.
  int requiredInputs;
  int channelCount;
  const char* inputCountMessage;
  // The plug-in's name, which its error identifiers begin with.
  const char* name;
};

// The identifier "<plug-in name>:<kind>" of the plug-in under test.
std::string errorId(const char* kind);
extern const PluginUnderTest pluginUnderTest;

// Problems in plain numbers (ebqtest::imageProblem makes them).
using Problem = ebqtest::PluginProblem;

// The inputs of one call, as arrays; any of them may be replaced by a test.
struct Arguments {
  std::vector<mexhost::ArrayPtr> inputs;  // in input order, flag last if any

  explicit Arguments(const Problem& problem, std::optional<double> flag = std::nullopt);
  mexhost::ArrayPtr& slot(int position);
  mexhost::CallResult run(int nlhs = 3, int inputCount = -1) const;
};

// Position of ExpansionFlag for the plug-in under test.
int flagPosition();

// The plug-in's guide and (for a gated plug-in) channel images of a problem,
// as the engine takes them.
ebq::PairCostGuided guideImagesOf(const Problem& problem);
// The energy of `labels` by the independent model (ebqtest::pluginEnergy).
float plainEnergy(const Problem& problem, const std::vector<int>& labels);

std::vector<int> asLabels(const std::vector<double>& values);

// Makes the next `operator new(size, std::nothrow)` of the program fail.
void failNextNothrowNew();

// Driving a plug-in's mexFunction through the stand-in host.
//
// Each test program is built for one plug-in and defines `pluginUnderTest`;
// the tests of contract_test.cpp run for both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mexhost.h"
#include "plugins.h"

struct PluginUnderTest {
  const ebq::plugin::PluginDescription& description;
  // Written out here, not taken from the description.
  int requiredInputs;
  int channelCount;
  const char* inputCountMessage;
};
extern const PluginUnderTest pluginUnderTest;

// One problem in plain numbers; site s has data cost unary[s * numLabels + l].
struct Problem {
  int numLabels = 0;
  int numSites = 0;
  std::vector<double> classValues;
  std::vector<float> unary;
  std::vector<mexhost::SparseEntry> pairs;  // Pairwise, numSites x numSites
  std::vector<float> guide;
  std::vector<float> channels[3];
};

// A width x height image, 4-connected by a symmetric Pairwise with weights
// that are not all exact in single precision; labels, costs and images from
// a fixed seed, guide and channel values small integers plus fractions so
// that ties, open and closed gates all occur.
Problem gridProblem(int width, int height, int numLabels, unsigned seed);

// The inputs of one call, as arrays; any of them may be replaced by a test.
struct Arguments {
  std::vector<mexhost::ArrayPtr> inputs;  // in input order, flag last if any

  explicit Arguments(const Problem& problem, std::optional<double> flag = std::nullopt);
  mexhost::ArrayPtr& slot(int position);
  mexhost::CallResult run(int nlhs = 3, int inputCount = -1) const;
};

// Position of ExpansionFlag for the plug-in under test.
int flagPosition();

// The plug-in's guide and (for a gated plug-in) channel images of a problem.
ebq::PairCostGuided guideImagesOf(const Problem& problem);
// The energy of `labels`, summed as the engine sums it: pairs first (by the
// larger site ascending, then by the smaller; the order of the neighbour
// lists while no site has more than four neighbours), each pair cost times
// its weight in single precision, then the data costs, then the two sums.
float plainEnergy(const Problem& problem, const std::vector<int>& labels);

std::vector<int> asLabels(const std::vector<double>& values);

// Makes the next `operator new(size, std::nothrow)` of the program fail.
void failNextNothrowNew();

// Problems for Ebbrin and Quellin in the form of their inputs (Class,
// Unary, Pairwise, Labelcost, GuidedImage, the channel images, ExpansionFlag),
// made from a seed, and the energy model of energy_model.h applied to such
// inputs: for the programs that drive a plug-in through the stand-in host
// (they link mexhost; nothing else includes this header).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "energy_model.h"
#include "mexhost.h"

namespace ebqtest {

// One plug-in problem in plain numbers; site s has data cost
// unary[s * numLabels + l].
struct PluginProblem {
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
// a fixed seed (mt19937's raw output, the same in every standard library),
// guide and channel values small integers plus fractions so that ties, open
// and closed gates all occur.
inline PluginProblem imageProblem(int width, int height, int numLabels, unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  PluginProblem p;
  p.numLabels = numLabels;
  p.numSites = width * height;
  for (int s = 0; s < p.numSites; ++s) p.classValues.push_back(uniform(numLabels));
  for (int i = 0; i < p.numSites * numLabels; ++i) p.unary.push_back(uniform(1000) / 37.0f);
  for (int s = 0; s < p.numSites; ++s) {
    p.guide.push_back(static_cast<float>(uniform(4)));
    for (auto& channel : p.channels) channel.push_back(uniform(3) + uniform(4) * 0.3f);
  }
  // Sites in element order: s = row + column * height.
  auto link = [&](int a, int b) {
    const double w = 0.1 * (1 + uniform(20));
    p.pairs.push_back({static_cast<mwIndex>(a), static_cast<mwIndex>(b), w});
    p.pairs.push_back({static_cast<mwIndex>(b), static_cast<mwIndex>(a), w});
  };
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      const int s = y + x * height;
      if (y + 1 < height) link(s, s + 1);
      if (x + 1 < width) link(s, s + height);
    }
  std::stable_sort(p.pairs.begin(), p.pairs.end(),
                   [](const auto& a, const auto& b) { return a.row < b.row; });
  return p;
}

// The inputs of a call in their proper forms, in input order: the channel
// images when channelCount is 3, ExpansionFlag last if given.
inline std::vector<mexhost::ArrayPtr> pluginInputs(const PluginProblem& p, int channelCount,
                                                   std::optional<double> flag) {
  const mwSize sites = static_cast<mwSize>(p.numSites);
  const mwSize labels = static_cast<mwSize>(p.numLabels);
  std::vector<mexhost::ArrayPtr> inputs;
  inputs.push_back(mexhost::makeDouble({sites, 1}, p.classValues));
  inputs.push_back(mexhost::makeSingle({labels, sites}, p.unary));
  inputs.push_back(mexhost::makeSparse(sites, sites, p.pairs));
  inputs.push_back(mexhost::makeSingle({labels, labels}));
  inputs.push_back(mexhost::makeSingle({1, sites}, p.guide));
  for (int c = 0; c < channelCount; ++c)
    inputs.push_back(mexhost::makeSingle({sites, 1}, p.channels[c]));
  if (flag) inputs.push_back(mexhost::makeDouble({1, 1}, {*flag}));
  return inputs;
}

// The inputs as mexFunction takes them.
inline std::vector<const mxArray*> pointersOf(const std::vector<mexhost::ArrayPtr>& inputs) {
  std::vector<const mxArray*> pointers;
  for (const mexhost::ArrayPtr& input : inputs) pointers.push_back(input.get());
  return pointers;
}

// The neighbour pairs a plug-in registers from a sparse Pairwise: every
// stored entry below the diagonal, column by column in storage order, the
// row (the larger site) first.
inline std::vector<Edge> registeredPairs(const mxArray* pairwise) {
  std::vector<Edge> edges;
  const mwIndex* rows = mxGetIr(pairwise);
  const mwIndex* starts = mxGetJc(pairwise);
  const double* values = mxGetPr(pairwise);
  for (mwSize j = 0; j < mxGetN(pairwise); ++j)
    for (mwIndex k = starts[j]; k < starts[j + 1]; ++k)
      if (rows[k] > j)
        edges.push_back(
            {static_cast<int>(rows[k]), static_cast<int>(j), static_cast<float>(values[k])});
  return edges;
}

// The energy of `labels` for accepted inputs of a multi-site call, with the
// guided pair cost, gated by the channels when channelCount is 3.
inline float pluginEnergy(const std::vector<const mxArray*>& inputs, int channelCount,
                          const std::vector<std::int32_t>& labels) {
  const int sites = static_cast<int>(mxGetN(inputs[1]));
  const std::size_t numLabels = mxGetM(inputs[1]);
  const float* unary = static_cast<const float*>(mxGetData(inputs[1]));
  GuideImages images;
  images.guide = static_cast<const float*>(mxGetData(inputs[4]));
  for (int c = 0; c < channelCount; ++c)
    images.channels[c] = static_cast<const float*>(mxGetData(inputs[5 + c]));
  const NeighborLists lists = generalGraphLists(sites, registeredPairs(inputs[2]));
  const auto data = [&](int s, int l) {
    return unary[static_cast<std::size_t>(s) * numLabels + static_cast<std::size_t>(l)];
  };
  if (channelCount == 3)
    return plainEnergy(lists, labels, data,
                       [&](int s1, int s2, int l1, int l2) {
                         return gatedGuidedCostModel(images, s1, s2, l1, l2);
                       })
        .total;
  return plainEnergy(lists, labels, data,
                     [&](int s1, int s2, int l1, int l2) {
                       return guidedCostModel(images, s1, s2, l1, l2);
                     })
      .total;
}

}  // namespace ebqtest

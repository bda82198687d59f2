#include "plugin_harness.h"

#include <algorithm>
#include <new>
#include <random>

using mexhost::ArrayPtr;

namespace {
bool failNothrowNew = false;
}

void failNextNothrowNew() { failNothrowNew = true; }

// Replaces the program's non-throwing allocation so a test can make the
// front-end's allocation of the optimizer fail. Otherwise it allocates as
// the throwing form does, so that deallocation matches.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (failNothrowNew) {
    failNothrowNew = false;
    return nullptr;
  }
  try {
    return ::operator new(bytes);
  } catch (...) {
    return nullptr;
  }
}

Problem gridProblem(int width, int height, int numLabels, unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Problem p;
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

Arguments::Arguments(const Problem& p, std::optional<double> flag) {
  const mwSize sites = static_cast<mwSize>(p.numSites);
  const mwSize labels = static_cast<mwSize>(p.numLabels);
  inputs.push_back(mexhost::makeDouble({sites, 1}, p.classValues));
  inputs.push_back(mexhost::makeSingle({labels, sites}, p.unary));
  inputs.push_back(mexhost::makeSparse(sites, sites, p.pairs));
  inputs.push_back(mexhost::makeSingle({labels, labels}));
  inputs.push_back(mexhost::makeSingle({1, sites}, p.guide));
  for (int c = 0; c < pluginUnderTest.channelCount; ++c)
    inputs.push_back(mexhost::makeSingle({sites, 1}, p.channels[c]));
  if (flag) inputs.push_back(mexhost::makeDouble({1, 1}, {*flag}));
}

mexhost::ArrayPtr& Arguments::slot(int position) {
  if (position >= static_cast<int>(inputs.size())) inputs.resize(position + 1);
  return inputs[position];
}

mexhost::CallResult Arguments::run(int nlhs, int inputCount) const {
  std::vector<const mxArray*> list;
  for (const ArrayPtr& input : inputs) list.push_back(input.get());
  if (inputCount >= 0) list.resize(inputCount, list.empty() ? nullptr : list.front());
  return mexhost::call(mexFunction, nlhs, list);
}

int flagPosition() { return pluginUnderTest.requiredInputs; }

ebq::PairCostGuided guideImagesOf(const Problem& p) {
  ebq::PairCostGuided images{p.guide.data(), {nullptr, nullptr, nullptr}};
  if (pluginUnderTest.channelCount == 3)
    for (int c = 0; c < 3; ++c) images.channels[c] = p.channels[c].data();
  return images;
}

float plainEnergy(const Problem& p, const std::vector<int>& labels) {
  std::vector<mexhost::SparseEntry> below;
  for (const auto& e : p.pairs)
    if (e.row > e.column) below.push_back(e);
  std::stable_sort(below.begin(), below.end(), [](const auto& a, const auto& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  const ebq::PairCostGuided images = guideImagesOf(p);
  const bool gated = pluginUnderTest.description.pairCost == ebq::PairCostForm::gatedGuided;
  float pair = 0.0f;
  for (const auto& e : below) {
    const int r = static_cast<int>(e.row);
    const int c = static_cast<int>(e.column);
    const float cost = gated ? ebq::gatedGuidedPairCost(images, r, c, labels[r], labels[c])
                             : ebq::guidedPairCost(images, r, c, labels[r], labels[c]);
    pair += cost * static_cast<float>(e.value);
  }
  float data = 0.0f;
  for (int s = 0; s < p.numSites; ++s)
    data += p.unary[static_cast<std::size_t>(s) * p.numLabels + labels[s]];
  return pair + data;
}

std::vector<int> asLabels(const std::vector<double>& values) {
  return std::vector<int>(values.begin(), values.end());
}

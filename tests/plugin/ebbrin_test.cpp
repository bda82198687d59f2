// Ebbrin's pair cost; the contract tests run for Ebbrin in this program.
#include <gtest/gtest.h>

#include <limits>

#include "plugin_harness.h"

// Selects Ebbrin as the plug-in for the shared tests, with five required inputs and no channel
// images, and checks its pair cost against a table.
const PluginUnderTest pluginUnderTest = {ebq::ebbrin::description, 5, 0,
                                         "Five or six arguments are required.", "Ebbrin"};

namespace {

TEST(GuidedPairCost, PenaltyOnlyAgainstTheGuideOrder) {
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float guide0, guide1;
    int label0, label1;
    float cost;
  };
  // The cost is the label distance, replaced by 10000 when the labels run against the guide: guide
  // 5, 3 costs 10000 for labels 1, 2 but 1 for labels 2, 1. Equal or NaN guide values bring no
  // penalty.
  const Case cases[] = {
      {5, 3, 1, 2, 10000}, {5, 3, 0, 3, 10000}, {5, 3, 2, 1, 1},    {5, 3, 4, 4, 0},
      {3, 5, 2, 1, 10000}, {7, 7, 0, 3, 3},     {nanf, 3, 0, 3, 3}, {5, nanf, 3, 0, 3},
  };
  for (const Case& c : cases) {
    const float guide[2] = {c.guide0, c.guide1};
    const ebq::PairCostGuided images{guide, {nullptr, nullptr, nullptr}};
    EXPECT_EQ(ebq::guidedPairCost(images, 0, 1, c.label0, c.label1), c.cost)
        << c.guide0 << "," << c.guide1 << " labels " << c.label0 << "," << c.label1;
    EXPECT_EQ(ebq::guidedPairCost(images, 1, 0, c.label1, c.label0), c.cost)
        << "sites swapped: " << c.guide0 << "," << c.guide1;
  }
}

}  // namespace

// Quellin's gated pair cost; the contract tests run for Quellin in this
// program.
#include <gtest/gtest.h>

#include <limits>

#include "plugin_harness.h"

const PluginUnderTest pluginUnderTest = {ebq::quellin::description, 8, 3,
                                         "Eight or nine arguments are required.", "Quellin"};

namespace {

TEST(GatedGuidedPairCost, OrderPenaltyOnlyWhereEveryChannelDiffersByLessThanOne) {
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // Guide 5 at site 0 and 3 at site 1, labels (1, 2) against that order: the
  // open gate charges 10000, the closed one the label distance 1.
  struct Case {
    float site0[3];
    float site1[3];
    bool open;
  };
  const Case cases[] = {
      {{0.9f, -0.9f, 0.5f}, {0, 0, 0}, true},
      {{10.25f, 20.5f, 30.75f}, {10, 20, 30}, true},
      {{1, 0, 0}, {0, 0, 0}, false},
      {{0, 0, -1}, {0, 0, 0}, false},
      {{0, 1.5f, 0}, {0, 0.5f, 0}, false},
      {{3, 4, 5}, {3, 4, 5}, true},
      {{3, 4, 6}, {3, 4, 5}, false},
      {{nanf, 0, 0}, {0, 0, 0}, false},
      {{0, 3e9f, 0}, {0, 0, 0}, false},
      {{0, 0, -3e9f}, {0, 0, 0}, false},
      // Large enough that their 32-bit sum would wrap to a negative number.
      {{2e9f, 2e9f, 0}, {0, 0, 0}, false},
  };
  const float guide[2] = {5, 3};
  for (const Case& c : cases) {
    float channels[3][2];
    for (int k = 0; k < 3; ++k) {
      channels[k][0] = c.site0[k];
      channels[k][1] = c.site1[k];
    }
    const ebq::PairCostGuided images{guide, {channels[0], channels[1], channels[2]}};
    const auto gatedGuidedPairCost = [&](int s1, int s2, int l1, int l2) {
      return ebq::gatedGuidedPairCost(images, s1, s2, l1, l2);
    };
    const float expected = c.open ? 10000.0f : 1.0f;
    const std::string name = std::to_string(c.site0[0]) + "," + std::to_string(c.site0[1]) + "," +
                             std::to_string(c.site0[2]);
    EXPECT_EQ(gatedGuidedPairCost(0, 1, 1, 2), expected) << name;
    EXPECT_EQ(gatedGuidedPairCost(1, 0, 2, 1), expected) << "sites swapped: " << name;
    // Labels that follow the guide order pay their distance either way.
    EXPECT_EQ(gatedGuidedPairCost(0, 1, 3, 1), 2.0f) << name;
  }
}

}  // namespace

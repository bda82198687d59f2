// DUvuverovuzizuGridGraph: neighbour lists and their slot order, unit and
// per-edge weights, sizes it refuses, and identical results to a general
// graph given the same lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "ebq/optimizer.h"
#include "energy_model.h"
#include "optimizer_checks.h"

namespace {

using ebq::CostValue;
using ebq::DUvuverovuzizu;
using ebq::DUvuverovuzizuGeneralGraph;
using ebq::DUvuverovuzizuGridGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;

using ebqtest::messageOf;

std::vector<SiteIndex> neighborsOf(DUvuverovuzizu& g, SiteIndex s) {
  std::vector<SiteIndex> out;
  for (const auto& entry : ebqtest::listOf(g, s)) out.push_back(entry.first);
  return out;
}
std::vector<CostValue> weightsOf(DUvuverovuzizu& g, SiteIndex s) {
  std::vector<CostValue> out;
  for (const auto& entry : ebqtest::listOf(g, s)) out.push_back(entry.second);
  return out;
}

TEST(GridLists, ListNeighboursInSlotOrder) {
  using Lists = std::vector<std::vector<SiteIndex>>;
  struct Case {
    int width, height;
    Lists lists;  // per site, slot 0 first
  } cases[] = {
      {2, 2, {{1, 2}, {0, 3}, {3, 0}, {2, 1}}},
      {3,
       3,
       {{1, 3}, {2, 0, 4}, {1, 5}, {4, 0, 6}, {3, 5, 1, 7}, {4, 2, 8}, {7, 3}, {8, 6, 4}, {7, 5}}},
      {4, 2, {{1, 4}, {2, 0, 5}, {3, 1, 6}, {2, 7}, {5, 0}, {6, 4, 1}, {7, 5, 2}, {6, 3}}},
      // One row is both the top and the bottom row: right before left.
      {4, 1, {{1}, {2, 0}, {3, 1}, {2}}},
      {2, 1, {{1}, {0}}},
      // One column: above before below.
      {1, 4, {{1}, {0, 2}, {1, 3}, {2}}},
      {1, 2, {{1}, {0}}},
      {1, 1, {{}}},
      {0, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    DUvuverovuzizuGridGraph g(c.width, c.height, 2);
    ASSERT_EQ(g.siteCount(), static_cast<SiteIndex>(c.lists.size()));
    for (SiteIndex s = 0; s < g.siteCount(); ++s) {
      EXPECT_EQ(neighborsOf(g, s), c.lists[s]) << "site " << s;
      EXPECT_EQ(weightsOf(g, s), std::vector<CostValue>(c.lists[s].size(), 1.0f)) << "site " << s;
    }
  }
}

TEST(GridLists, EveryEdgeCountsOnceInThePairEnergy) {
  struct Case {
    int width, height;
  } cases[] = {{2, 2}, {3, 3}, {4, 2}, {5, 3}, {7, 1}, {1, 6}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    DUvuverovuzizuGridGraph g(c.width, c.height, 2);
    g.setDataCostFn([](SiteIndex, LabelIndex) { return 0.0f; });
    g.setPairCostFn([](SiteIndex, SiteIndex, LabelIndex, LabelIndex) { return 1.0f; });
    EXPECT_EQ(g.pairEnergy(),
              static_cast<float>((c.width - 1) * c.height + c.width * (c.height - 1)));
  }
}

TEST(GridLists, RefusesSizesOutsideTheSiteRange) {
  struct Case {
    int width, height;
  } cases[] = {{-1, 3}, {3, -1}, {-2, -3}, {65536, 32768}, {2147483647, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(messageOf([&] { DUvuverovuzizuGridGraph g(c.width, c.height, 2); }),
              "Not enough memory");
  }
}

TEST(GridWeights, EachEdgeCarriesTheWeightOfItsSmallerSite) {
  // rightWeights[s] = 10 + s for the edge s - s+1; downWeights[s] = 100 + s
  // for the edge s - s+width. Entries of the last column / row are poison.
  struct Case {
    int width, height;
  } cases[] = {{3, 3}, {4, 2}, {1, 4}, {4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const int n = c.width * c.height;
    std::vector<CostValue> right(n), down(n);
    for (int s = 0; s < n; ++s) {
      right[s] = (s % c.width == c.width - 1) ? -1e30f : 10.0f + s;
      down[s] = (s / c.width == c.height - 1) ? -1e30f : 100.0f + s;
    }
    const CostValue table[4] = {0, 1, 1, 0};
    DUvuverovuzizuGridGraph g(c.width, c.height, 2);
    g.setPairCostTableDirectional(table, down.data(), right.data());
    for (SiteIndex s = 0; s < n; ++s) {
      const auto sites = neighborsOf(g, s);
      const auto weights = weightsOf(g, s);
      for (std::size_t k = 0; k < sites.size(); ++k) {
        const SiteIndex t = sites[k];
        const SiteIndex low = t < s ? t : s;
        const bool vertical = (t - s == c.width) || (s - t == c.width);
        EXPECT_EQ(weights[k], vertical ? down[low] : right[low]) << s << " -> " << t;
      }
    }
  }
  // The named cases of a 3 x 3 grid.
  std::vector<CostValue> right(9, 0.0f), down(9, 0.0f);
  right[4] = 2.5f;
  down[4] = 7.5f;
  const CostValue table[4] = {0, 1, 1, 0};
  DUvuverovuzizuGridGraph g(3, 3, 2);
  g.setPairCostTableDirectional(table, down.data(), right.data());
  EXPECT_EQ(weightsOf(g, 4)[1], 2.5f);  // 4 -> 5
  EXPECT_EQ(weightsOf(g, 5)[0], 2.5f);  // 5 -> 4
  EXPECT_EQ(weightsOf(g, 4)[3], 7.5f);  // 4 -> 7
  EXPECT_EQ(weightsOf(g, 7)[2], 7.5f);  // 7 -> 4
}

TEST(GridWeights, AFailedWeightAllocationChangesNothing) {
  const CostValue table[4] = {0, 1, 1, 0};
  const std::vector<CostValue> weights(4, 3.0f);
  DUvuverovuzizuGridGraph g(2, 2, 2);
  {
    const auto faults = ebqtest::AllocationFaults::allAfter(0);
    EXPECT_EQ(
        messageOf([&] { g.setPairCostTableDirectional(table, weights.data(), weights.data()); }),
        "Not enough memory");
  }
  EXPECT_EQ(weightsOf(g, 0), (std::vector<CostValue>{1.0f, 1.0f}));
  g.setPairCostTableDirectional(table, weights.data(), weights.data());
  EXPECT_EQ(weightsOf(g, 0), (std::vector<CostValue>{3.0f, 3.0f}));
}

// ---- the grid and a general graph alike ------------------------------------------------

TEST(GridVersusGeneralGraph, GiveIdenticalResultsOnTheSameLists) {
  const int width = 7, height = 5, labels = 4;
  ebqtest::Problem p = ebqtest::randomProblem(31, width * height, labels, 0.0, false);
  std::vector<CostValue> right(width * height), down(width * height);
  for (int s = 0; s < width * height; ++s) {
    right[s] = 0.25f + 0.125f * (s % 5);
    down[s] = 1.5f - 0.0625f * (s % 7);
  }
  for (bool directional : {false, true})
    for (bool swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << (directional ? "per-edge weights" : "unit weights")
                                      << (swap ? ", swap" : ", expansion"));
      DUvuverovuzizuGridGraph grid(width, height, labels);
      grid.setDataCostTable(p.data.data());
      if (directional)
        grid.setPairCostTableDirectional(p.pair.data(), down.data(), right.data());
      else
        grid.setPairCostTable(p.pair.data());
      // The general graph uses copies of the grid's own lists.
      std::vector<std::int32_t> counts(width * height);
      std::vector<std::vector<SiteIndex>> sites(width * height);
      std::vector<std::vector<CostValue>> weights(width * height);
      std::vector<SiteIndex*> sitePointers(width * height);
      std::vector<CostValue*> weightPointers(width * height);
      for (SiteIndex s = 0; s < width * height; ++s) {
        sites[s] = neighborsOf(grid, s);
        weights[s] = weightsOf(grid, s);
        counts[s] = static_cast<std::int32_t>(sites[s].size());
        sitePointers[s] = sites[s].data();
        weightPointers[s] = weights[s].data();
      }
      DUvuverovuzizuGeneralGraph general(width * height, labels);
      general.adoptNeighborArrays(counts.data(), sitePointers.data(), weightPointers.data());
      general.setDataCostTable(p.data.data());
      general.setPairCostTable(p.pair.data());
      std::vector<LabelIndex> start(width * height);
      for (SiteIndex s = 0; s < width * height; ++s)
        start[s] = grid.labeling[s] = general.labeling[s] = s % labels;
      const float gridEnergy = swap ? grid.runSwap(10) : grid.runExpansion(10);
      const float generalEnergy = swap ? general.runSwap(10) : general.runExpansion(10);
      EXPECT_EQ(gridEnergy, generalEnergy);
      const std::vector<LabelIndex> result = ebqtest::labelsOf(grid);
      EXPECT_EQ(result, ebqtest::labelsOf(general));
      EXPECT_NE(result, start);
    }
}

}  // namespace

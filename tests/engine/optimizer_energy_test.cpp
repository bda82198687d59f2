// Energy evaluation: data, pair and total energy in single precision, in the
// stated order, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ebq/optimizer.h"
#include "energy_model.h"

namespace {

using ebq::CostValue;
using ebq::DUvuverovuzizuGeneralGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;

TEST(Energy, EqualsAPlainEvaluationBitForBit) {
  // Costs spread over eight orders of magnitude, so that sums taken in
  // another order round differently.
  ebqtest::Problem p = ebqtest::randomProblem(11, 40, 5, 0.2, false);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> exponent(-4, 4);
  for (float& c : p.data) c = c * std::pow(10.0f, static_cast<float>(exponent(rng)));
  for (auto& e : p.edges) e.weight = e.weight * std::pow(10.0f, static_cast<float>(exponent(rng)));
  // The reference evaluation takes the same edges in the same registration order as the optimizer
  // does below. Float sums depend on the order of their terms, so the exact comparisons need both
  // sides to walk the neighbours alike.
  const auto lists = ebqtest::generalGraphLists(p.numSites, p.edges);

  DUvuverovuzizuGeneralGraph g(p.numSites, p.numLabels);
  for (const auto& e : p.edges) g.addNeighborPair(e.a, e.b, e.weight);
  g.setDataCostTable(p.data.data());
  g.setPairCostTable(p.pair.data());

  std::uniform_int_distribution<int> label(0, p.numLabels - 1);
  // Counts the labelings whose data energy changes when the sites are summed backwards.
  int orderMatters = 0;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<int> labels(p.numSites);
    for (int& l : labels) l = label(rng);
    for (SiteIndex s = 0; s < p.numSites; ++s) g.labeling[s] = labels[s];
    SCOPED_TRACE(trial);
    EXPECT_EQ(g.dataEnergy(), ebqtest::dataEnergy(p, labels.data()));
    EXPECT_EQ(g.pairEnergy(), ebqtest::pairEnergy(p, lists, labels.data()));
    EXPECT_EQ(g.totalEnergy(), ebqtest::totalEnergy(p, lists, labels.data()));
    // The same data terms summed from the last site down: shows that the
    // comparison above can tell the orders apart.
    float reversed = 0.0f;
    for (int s = p.numSites - 1; s >= 0; --s) reversed = reversed + p.dataCost(s, labels[s]);
    if (reversed != g.dataEnergy()) ++orderMatters;
  }
  // If no labeling were sensitive to the order, the exact comparisons would pass for a sum in the
  // wrong order too, so at least one of the 20 has to be.
  EXPECT_GT(orderMatters, 0);
}

struct PairCall {
  SiteIndex s1, s2;
  LabelIndex l1, l2;
  bool operator==(const PairCall& o) const {
    return s1 == o.s1 && s2 == o.s2 && l1 == o.l1 && l2 == o.l2;
  }
};

// The context pointer is the log itself, so the vector must outlive the evaluation. The cost is
// the same for every request, which leaves the energy to show only the weight and the number of
// requests.
CostValue recordPair(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2, void* log) {
  static_cast<std::vector<PairCall>*>(log)->push_back({s1, s2, l1, l2});
  return 2.5f;
}
CostValue zeroData(SiteIndex, LabelIndex) { return 0.0f; }

TEST(Energy, AsksThePairCostOnceWithTheLargerSiteFirst) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "registered as (1, 0)" : "registered as (0, 1)");
    std::vector<PairCall> log;
    DUvuverovuzizuGeneralGraph g(2, 4);
    if (reversed)
      g.addNeighborPair(1, 0, 3.0f);
    else
      g.addNeighborPair(0, 1, 3.0f);
    g.setDataCostFn(zeroData);
    g.setPairCostFnWithContext(recordPair, &log);
    g.labeling[0] = 3;
    g.labeling[1] = 2;
    // One request times the weight: 2.5 * 3 = 7.5. Counting the pair from both of its ends would
    // give 15.
    EXPECT_EQ(g.pairEnergy(), 7.5f);
    // Site 1 comes first with its label 2, then site 0 with its label 3, whichever way round the
    // pair was registered.
    EXPECT_EQ(log, (std::vector<PairCall>{{1, 0, 2, 3}}));
  }
}

TEST(Energy, EdgesCountPerRegistrationAndScaleByTheirWeight) {
  // Pair table entry (1, 0) is 3 and (0, 1) is 11: site 1 (label 1) is the
  // larger site and chooses the row. Equal labels would cost 13 or 17.
  const float table[4] = {13.0f, 11.0f, 3.0f, 17.0f};
  struct Case {
    const char* name;
    std::vector<ebqtest::Edge> edges;
    float pairEnergy;
  } cases[] = {
      {"one edge", {{0, 1, 1.0f}}, 3.0f},
      {"registered from the larger site", {{1, 0, 1.0f}}, 3.0f},
      {"weight 2", {{0, 1, 2.0f}}, 6.0f},
      {"negative weight", {{0, 1, -1.0f}}, -3.0f},
      {"zero weight", {{0, 1, 0.0f}}, 0.0f},
      {"registered twice", {{0, 1, 1.0f}, {1, 0, 1.0f}}, 6.0f},
      {"self pairs", {{0, 0, 5.0f}, {1, 1, 5.0f}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DUvuverovuzizuGeneralGraph g(2, 2);
    for (const auto& e : c.edges) g.addNeighborPair(e.a, e.b, e.weight);
    g.setDataCostFn(zeroData);
    g.setPairCostTable(table);
    // Site 0 keeps its initial label 0, so the two sites differ and a pair reads row 1, column 0.
    g.labeling[1] = 1;
    // Two registrations of one pair add up, 3 + 3 = 6, even in opposite directions. Self pairs add
    // nothing: if counted, they would give 5 * 13 + 5 * 17 = 150.
    EXPECT_EQ(g.pairEnergy(), c.pairEnergy);
  }
}

TEST(Energy, AnEmptyProblemHasZeroEnergy) {
  DUvuverovuzizuGeneralGraph g(0, 3);
  g.setDataCostFn(zeroData);
  std::vector<PairCall> log;
  g.setPairCostFnWithContext(recordPair, &log);
  EXPECT_EQ(g.dataEnergy(), 0.0f);
  EXPECT_EQ(g.pairEnergy(), 0.0f);
  EXPECT_EQ(g.totalEnergy(), 0.0f);
  // With no site to relabel, a run still has to return an energy of zero instead of failing.
  EXPECT_EQ(g.runExpansion(5), 0.0f);
  EXPECT_EQ(g.runSwap(5), 0.0f);
}

}  // namespace

// Move construction: the order in which costs are asked for, single-site
// moves and their ties, empty moves, and moves left by an exception.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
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
using ebq::RUVazizazer;
using ebq::SiteIndex;
using ebqtest::allIdle;
using ebqtest::labelsOf;

// One cost request: a data request has s2 = l2 = -1.
struct Call {
  SiteIndex s1, s2;
  LabelIndex l1, l2;
  bool operator==(const Call& o) const {
    return s1 == o.s1 && s2 == o.s2 && l1 == o.l1 && l2 == o.l2;
  }
};
// Since -1 is neither a site nor a label, a data request can never compare equal to a pair request
// in the shared log.
Call d(SiteIndex s, LabelIndex l) { return {s, -1, l, -1}; }
Call p(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2) { return {s1, s2, l1, l2}; }

// Lets a failed log comparison print readable tuples instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "(" << c.s1 << "," << c.s2 << "," << c.l1 << "," << c.l2 << ")";
}

// Data and pair requests go into one log, so the order between the two kinds is checked as well as
// the order within each. Zero costs keep the values out of the picture.
CostValue recordData(SiteIndex s, LabelIndex l, void* log) {
  static_cast<std::vector<Call>*>(log)->push_back(d(s, l));
  return 0.0f;
}
CostValue recordPair(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2, void* log) {
  static_cast<std::vector<Call>*>(log)->push_back(p(s1, s2, l1, l2));
  return 0.0f;
}

// In the expected logs, data requests come first, in the order of the active sites: the current
// label (beta for a swap), then alpha. Pair requests then go from the last active site back to the
// first, each following its neighbour list. Two active neighbours give four requests, made when
// the larger site is visited and with that site first. A neighbour outside the move gives two,
// with the active site first even if it is the smaller one, as in p(0, 1, 2, 2). The self pair at
// 3 gives none.
TEST(MoveConstruction, AsksForCostsInTheStatedOrder) {
  // Labels 1, 2, 0, 1. Neighbour lists (in registration order, all short):
  // 0: 1 / 1: 0, 2, 3 / 2: 1, 3 / 3: 1, 3, 3, 2 (a self pair at 3).
  const SiteIndex firstList[] = {3};
  const SiteIndex secondList[] = {0, 2};
  const SiteIndex someSites[] = {3, 0, 2, 1};
  // The order given here differs from the site numbers, which shows that the data requests and the
  // backward walk follow the caller's list. Site 2 already has label 0, so it drops out and leaves
  // 3, 0, 1 active.
  struct Case {
    const char* name;
    std::function<void(DUvuverovuzizu&)> move;
    std::vector<Call> calls;
  } cases[] = {
      {"expand 0 (active 0, 1, 3)",
       [](DUvuverovuzizu& o) { o.expandLabel(0); },
       {d(0, 1), d(0, 0), d(1, 2), d(1, 0), d(3, 1), d(3, 0),        //
        p(3, 1, 1, 2), p(3, 1, 1, 0), p(3, 1, 0, 2), p(3, 1, 0, 0),  // E11..E00
        p(3, 2, 1, 0), p(3, 2, 0, 0),                                // 2 has alpha
        p(1, 0, 2, 1), p(1, 0, 2, 0), p(1, 0, 0, 1), p(1, 0, 0, 0),  //
        p(1, 2, 2, 0), p(1, 2, 0, 0)}},
      {"expand 0 on sites 3, 0, 2, 1 (active 3, 0, 1)",
       [&](DUvuverovuzizu& o) { o.expandLabelOnSites(0, someSites, 4); },
       {d(3, 1), d(3, 0), d(0, 1), d(0, 0), d(1, 2), d(1, 0),        //
        p(1, 0, 2, 1), p(1, 0, 2, 0), p(1, 0, 0, 1), p(1, 0, 0, 0),  //
        p(1, 2, 2, 0), p(1, 2, 0, 0),                                //
        p(3, 1, 1, 2), p(3, 1, 1, 0), p(3, 1, 0, 2), p(3, 1, 0, 0),  //
        p(3, 2, 1, 0), p(3, 2, 0, 0)}},
      {"swap 1, 2 (active 0, 1, 3)",
       [](DUvuverovuzizu& o) { o.swapLabels(1, 2); },
       {d(0, 2), d(0, 1), d(1, 2), d(1, 1), d(3, 2), d(3, 1),        //
        p(3, 1, 2, 2), p(3, 1, 2, 1), p(3, 1, 1, 2), p(3, 1, 1, 1),  //
        p(3, 2, 2, 0), p(3, 2, 1, 0),                                //
        p(1, 0, 2, 2), p(1, 0, 2, 1), p(1, 0, 1, 2), p(1, 0, 1, 1),  //
        p(1, 2, 2, 0), p(1, 2, 1, 0)}},
      {"swap 1, 2 on sites 3 and 0, 2 (active 3, 0, 2)",
       [&](DUvuverovuzizu& o) { o.swapLabelsOnSites(1, 2, firstList, 1, secondList, 2); },
       {d(3, 2), d(3, 1), d(0, 2), d(0, 1), d(2, 2), d(2, 1),  //
        p(2, 1, 2, 2), p(2, 1, 1, 2),                          // 1 is out
        p(0, 1, 2, 2), p(0, 1, 1, 2),                          //
        p(3, 1, 2, 2), p(3, 1, 1, 2),                          //
        p(3, 2, 2, 2), p(3, 2, 2, 1), p(3, 2, 1, 2), p(3, 2, 1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> log;
    DUvuverovuzizuGeneralGraph g(4, 3);
    g.addNeighborPair(0, 1, 1.0f);
    g.addNeighborPair(1, 2, 1.0f);
    g.addNeighborPair(3, 1, 1.0f);
    g.addNeighborPair(3, 3, 1.0f);
    g.addNeighborPair(2, 3, 1.0f);
    g.setDataCostFnWithContext(recordData, &log);
    g.setPairCostFnWithContext(recordPair, &log);
    const LabelIndex start[] = {1, 2, 0, 1};
    for (SiteIndex s = 0; s < 4; ++s) g.labeling[s] = start[s];
    c.move(g);
    // An exact match also rules out requests made during setup or after the move, such as an
    // energy evaluation.
    EXPECT_EQ(log, c.calls);
    EXPECT_TRUE(allIdle(g));
  }
}

// Value one means the current label in an expansion and beta in a swap. A tied expansion therefore
// changes nothing, while a tied swap can relabel: from alpha 0, with both costs at 2, the site
// ends at beta 2.
TEST(MoveConstruction, ASingleSiteFollowsItsDataCostsAndTiesKeepValueOne) {
  struct Case {
    const char* name;
    bool swap;
    LabelIndex start;
    float costAlpha, costOther;  // alpha = 0; other = the start label or beta = 2
    LabelIndex expected;
  } cases[] = {
      {"expansion, alpha cheaper", false, 1, 1.0f, 2.0f, 0},
      {"expansion, tie keeps the label", false, 1, 2.0f, 2.0f, 1},
      {"expansion, alpha dearer", false, 1, 3.0f, 2.0f, 1},
      {"swap from alpha, alpha cheaper", true, 0, 1.0f, 2.0f, 0},
      {"swap from alpha, tie gives beta", true, 0, 2.0f, 2.0f, 2},
      {"swap from beta, alpha cheaper", true, 2, 1.0f, 2.0f, 0},
      {"swap from beta, beta cheaper", true, 2, 3.0f, 2.0f, 2},
      {"swap from neither, tie gives beta", true, 1, 2.0f, 2.0f, 2},
      {"swap from neither, alpha cheaper", true, 1, 1.0f, 2.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a swap, the cost of the start label (if not beta) is irrelevant.
    std::vector<float> data = {c.costAlpha, c.swap ? 9.0f : c.costOther,
                               c.swap ? c.costOther : 9.0f};
    const float noPair[9] = {};
    DUvuverovuzizuGeneralGraph g(1, 3);
    g.setDataCostTable(data.data());
    g.setPairCostTable(noPair);
    g.labeling[0] = c.start;
    const SiteIndex site = 0;
    // The site lists make the site active whatever its label. Plain swapLabels would pass over a
    // site that starts at label 1, and the two cases starting from neither label would test
    // nothing. The second list is empty, so it may be null.
    if (c.swap)
      g.swapLabelsOnSites(0, 2, &site, 1, nullptr, 0);
    else
      g.expandLabel(0);
    EXPECT_EQ(g.labeling[0], c.expected);
  }
}

TEST(MoveConstruction, AnAsymmetricPairTableIsReadByTheOptionOfTheLargerSite) {
  // Site 1 (larger) with alpha next to site 0 with beta costs entry (0, 1) = 0;
  // the mirrored assignment costs entry (1, 0) = 10; equal labels cost 5.
  const float table[4] = {5.0f, 0.0f, 10.0f, 5.0f};
  // Zero data costs leave the decision to the pair term. The equal-label costs 5 + 5 match the
  // unequal ones 0 + 10 exactly, which is the limit at which a pair term can still be written as a
  // cut with non-negative capacities.
  const float data[4] = {};
  DUvuverovuzizuGeneralGraph g(2, 2);
  g.addNeighborPair(0, 1, 1.0f);
  g.setDataCostTable(data);
  g.setPairCostTable(table);
  // Both sites start at label 0, with a pair cost of 5. The swap can reach 0 only by moving site 0
  // to label 1; a move that mixed up rows and columns would relabel site 1 instead and end at 10.
  g.swapLabels(0, 1);
  EXPECT_EQ(g.labeling[1], 0);
  EXPECT_EQ(g.labeling[0], 1);
  // The energy evaluation must read the table in the same direction as the move, or it would
  // report 10 here.
  EXPECT_EQ(g.totalEnergy(), 0.0f);
}

TEST(MoveConstruction, AnEmptyMoveChecksReadinessAndBuildsNothing) {
  // The array holds a valid site, but the calls pass a count of 0. The count alone decides, so
  // site 0 must not be touched.
  const SiteIndex none[1] = {0};
  const std::vector<std::pair<const char*, std::function<void(DUvuverovuzizu&)>>> moves = {
      {"expand the label every site has", [](DUvuverovuzizu& o) { o.expandLabel(0); }},
      {"swap labels no site has", [](DUvuverovuzizu& o) { o.swapLabels(1, 2); }},
      {"expand on no sites", [&](DUvuverovuzizu& o) { o.expandLabelOnSites(1, none, 0); }},
      {"swap on no sites", [&](DUvuverovuzizu& o) { o.swapLabelsOnSites(1, 2, none, 0, none, 0); }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    std::vector<Call> log;
    // All three sites start at label 0: expanding 0 finds no site to change, and a swap of 1 and 2
    // finds no site with either label.
    DUvuverovuzizuGeneralGraph g(3, 3);
    g.addNeighborPair(0, 1, 1.0f);
    g.setDataCostFnWithContext(recordData, &log);
    g.setPairCostFnWithContext(recordPair, &log);
    move(g);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(allIdle(g));
    for (SiteIndex s = 0; s < 3; ++s) EXPECT_EQ(g.labeling[s], 0);
    // The readiness check finalised the neighbourhood.
    EXPECT_THROW(g.addNeighborPair(1, 2, 1.0f), RUVazizazer);
  }
}

// ---- exceptions --------------------------------------------------------------------

struct CostFailure {};

// Cost functions over a problem that throw CostFailure at the n-th request.
struct ThrowingCosts {
  const ebqtest::Problem* problem;
  // Data and pair requests share this counter, so a single number picks the failing request across
  // both stages of a move.
  long calls = 0;
  long throwAt = -1;  // -1: never
  void count() {
    // The count is raised before the test, so the first request is number 1 and a throwAt of -1
    // can never match. Setting throwAt back to -1 disarms the object without resetting the count.
    if (++calls == throwAt) throw CostFailure{};
  }
  static CostValue data(SiteIndex s, LabelIndex l, void* self) {
    auto* c = static_cast<ThrowingCosts*>(self);
    c->count();
    return c->problem->dataCost(s, l);
  }
  static CostValue pair(SiteIndex, SiteIndex, LabelIndex l1, LabelIndex l2, void* self) {
    auto* c = static_cast<ThrowingCosts*>(self);
    c->count();
    return c->problem->pairCost(l1, l2);
  }
};

// Both exception tests use these moves, so their problems need at least three labels for the swap
// of 0 and 2 to be valid.
const std::vector<std::pair<const char*, std::function<void(DUvuverovuzizu&)>>>& someMoves() {
  static const std::vector<std::pair<const char*, std::function<void(DUvuverovuzizu&)>>> moves = {
      {"expansion", [](DUvuverovuzizu& o) { o.expandLabel(1); }},
      {"swap", [](DUvuverovuzizu& o) { o.swapLabels(0, 2); }},
  };
  return moves;
}

TEST(MoveExceptions, AThrowingCostLeavesTheLabelsAndTheOptimizerUsable) {
  const auto problem = ebqtest::randomProblem(5, 16, 3, 0.3, false);
  // The optimizer keeps a pointer to the costs object as its context, so the caller must declare
  // that object first and let it outlive the graph.
  auto build = [&](ThrowingCosts& costs) {
    auto g = std::make_unique<DUvuverovuzizuGeneralGraph>(problem.numSites, problem.numLabels);
    for (const auto& e : problem.edges) g->addNeighborPair(e.a, e.b, e.weight);
    g->setDataCostFnWithContext(ThrowingCosts::data, &costs);
    g->setPairCostFnWithContext(ThrowingCosts::pair, &costs);
    for (SiteIndex s = 0; s < problem.numSites; ++s) g->labeling[s] = s % problem.numLabels;
    return g;
  };
  for (const auto& [name, move] : someMoves()) {
    // The undisturbed move serves twice: it tells how many requests there are to fail, and its
    // labels are the expected result of the later retry.
    ThrowingCosts clean{&problem};
    auto reference = build(clean);
    move(*reference);
    const long callsPerMove = clean.calls;
    ASSERT_GT(callsPerMove, 10);
    // Samples up to eight failure points from the first request on. With 80 requests the step is
    // 11, giving 1, 12, 23 and so on up to 78.
    for (long n = 1; n <= callsPerMove; n += 1 + callsPerMove / 8) {
      SCOPED_TRACE(testing::Message() << name << ", throwing at request " << n);
      ThrowingCosts costs{&problem};
      auto g = build(costs);
      const std::vector<LabelIndex> before = labelsOf(*g);
      costs.throwAt = n;
      EXPECT_THROW(move(*g), CostFailure);
      // Labels may be written only once the whole move has been built and solved; an earlier write
      // would show up here as a partly relabelled graph.
      EXPECT_EQ(labelsOf(*g), before);
      EXPECT_TRUE(allIdle(*g));
      costs.throwAt = -1;
      // The retry uses the same object on purpose. Anything left over from the aborted move, such
      // as sites still marked active, could make it differ from the reference.
      move(*g);
      EXPECT_EQ(labelsOf(*g), labelsOf(*reference));
    }
  }
}

TEST(MoveExceptions, ExhaustedMemoryLeavesTheLabelsAndTheOptimizerUsable) {
  // A 24 x 24 grid needs two node chunks, several arc chunks and orphan
  // entries; every allocation of the move fails in turn until it succeeds.
  const auto problem = ebqtest::randomProblem(9, 24 * 24, 4, 0.0, false);
  auto build = [&] {
    auto g = std::make_unique<DUvuverovuzizuGridGraph>(24, 24, problem.numLabels);
    g->setDataCostTable(problem.data.data());
    g->setPairCostTable(problem.pair.data());
    // Gives runs of seven equal labels: sites 0 to 6 get 0, sites 7 to 13 get 1, and after label 3
    // the pattern starts again.
    for (SiteIndex s = 0; s < problem.numSites; ++s) g->labeling[s] = (s / 7) % problem.numLabels;
    return g;
  };
  for (const auto& [name, move] : someMoves()) {
    auto reference = build();
    move(*reference);
    const std::vector<LabelIndex> expected = labelsOf(*reference);
    // There is no upper bound: k grows by one until the move completes without a refused
    // allocation, and the break below ends the loop.
    for (int k = 0;; ++k) {
      SCOPED_TRACE(testing::Message() << name << ", allocations allowed " << k);
      // Each k needs a new optimizer, because memory kept from an earlier attempt would change
      // which allocation is the next to fail.
      auto g = build();
      const std::vector<LabelIndex> before = labelsOf(*g);
      std::string message;
      int refused;
      {
        // The inner scope limits the faults to the move. The assertions and label copies after it
        // allocate memory themselves and must not be refused.
        const auto faults = ebqtest::AllocationFaults::allAfter(k);
        try {
          move(*g);
        } catch (const RUVazizazer& e) {
          message = e.message;
        }
        // Has to be read while the fault object still exists.
        refused = faults.refused();
      }
      EXPECT_TRUE(allIdle(*g));
      // Nothing was refused, so k allocations were enough for the whole move and every smaller k
      // has already been tested as a failure.
      if (refused == 0) {
        EXPECT_EQ(message, "");
        EXPECT_GE(k, 5);  // lists, nodes, arcs, orphans: each failed once
        break;
      }
      EXPECT_TRUE(message == "Not enough memory!" || message == "Not enough memory") << message;
      EXPECT_EQ(labelsOf(*g), before);
      // Runs with memory available again, on the optimizer that has just failed, and must match a
      // graph that never failed.
      move(*g);
      EXPECT_EQ(labelsOf(*g), expected);
    }
  }
}

}  // namespace

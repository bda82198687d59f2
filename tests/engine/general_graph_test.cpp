// DUvuverovuzizuGeneralGraph: neighbour order of the chunked chains,
// finalisation, adoption, the three states and their refusals, registration
// of many pairs at once, and memory failures while pairs are collected or
// finalised.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alloc_faults.h"
#include "ebq/optimizer.h"
#include "energy_model.h"
#include "optimizer_checks.h"

namespace {

using ebq::CostValue;
using ebq::DUvuverovuzizuGeneralGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;
using ebqtest::AllocationFaults;
using ebqtest::List;
using ebqtest::listOf;
using ebqtest::messageOf;

CostValue zeroData(SiteIndex, LabelIndex) { return 0.0f; }
CostValue zeroPair(SiteIndex, SiteIndex, LabelIndex, LabelIndex) { return 0.0f; }

void installCosts(DUvuverovuzizuGeneralGraph& g) {
  g.setDataCostFn(zeroData);
  g.setPairCostFn(zeroPair);
}

TEST(GeneralGraphOrder, ChainsAreReadNewestChunkFirst) {
  // Site 0 gets entries e1..en (neighbour k for ek, with its own weight);
  // the expected read order is written out entry by entry.
  const std::vector<std::vector<int>> expected = {
      {1},
      {1, 2},
      {1, 2, 3},
      {1, 2, 3, 4},
      {5, 1, 2, 3, 4},
      {5, 6, 1, 2, 3, 4},
      {5, 6, 7, 1, 2, 3, 4},
      {5, 6, 7, 8, 1, 2, 3, 4},
      {9, 5, 6, 7, 8, 1, 2, 3, 4},
      {9, 10, 5, 6, 7, 8, 1, 2, 3, 4},
      {9, 10, 11, 5, 6, 7, 8, 1, 2, 3, 4},
      {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4},
  };
  for (std::size_t n = 1; n <= expected.size(); ++n) {
    SCOPED_TRACE(testing::Message() << n << " entries");
    DUvuverovuzizuGeneralGraph g(13, 2);
    // Site 0 is named as site1 and as site2 alternately; weights are kept
    // exactly, zero and negative ones included.
    for (int k = 1; k <= static_cast<int>(n); ++k) {
      const CostValue w = (k % 3 == 0) ? -0.1f * k : (k % 3 == 1 ? 0.0f : 1e-30f * k);
      if (k % 2 == 1)
        g.addNeighborPair(0, k, w);
      else
        g.addNeighborPair(k, 0, w);
    }
    installCosts(g);
    g.readyToOptimize();
    List want;
    for (int k : expected[n - 1])
      want.push_back({k, (k % 3 == 0) ? -0.1f * k : (k % 3 == 1 ? 0.0f : 1e-30f * k)});
    EXPECT_EQ(listOf(g, 0), want);
    for (int k = 1; k <= static_cast<int>(n); ++k) EXPECT_EQ(listOf(g, k).size(), 1u);
  }
}

TEST(GeneralGraphOrder, SelfAndRepeatedPairsGiveAnEntryPerRegistration) {
  DUvuverovuzizuGeneralGraph g(3, 2);
  g.addNeighborPair(0, 1, 2.0f);
  g.addNeighborPair(2, 2, 3.0f);
  g.addNeighborPair(1, 0, 4.0f);
  installCosts(g);
  g.readyToOptimize();
  EXPECT_EQ(listOf(g, 0), (List{{1, 2.0f}, {1, 4.0f}}));
  EXPECT_EQ(listOf(g, 1), (List{{0, 2.0f}, {0, 4.0f}}));
  EXPECT_EQ(listOf(g, 2), (List{{2, 3.0f}, {2, 3.0f}}));
}

TEST(GeneralGraphOrder, MoreRepeatedEntriesThanSitesAreKept) {
  // 2 sites, 7 registrations of the same pair: 7 entries per site, more
  // than there are sites.
  DUvuverovuzizuGeneralGraph g(2, 2);
  for (int k = 1; k <= 7; ++k) g.addNeighborPair(0, 1, static_cast<CostValue>(k));
  installCosts(g);
  g.readyToOptimize();
  EXPECT_EQ(listOf(g, 0),
            (List{{1, 5.f}, {1, 6.f}, {1, 7.f}, {1, 1.f}, {1, 2.f}, {1, 3.f}, {1, 4.f}}));
  EXPECT_EQ(listOf(g, 1).size(), 7u);
}

TEST(GeneralGraphOrder, AGraphWithoutPairsHasNoNeighbours) {
  DUvuverovuzizuGeneralGraph g(4, 2);
  installCosts(g);
  g.readyToOptimize();
  for (SiteIndex s = 0; s < 4; ++s) EXPECT_TRUE(listOf(g, s).empty());
}

TEST(GeneralGraphOrder, MatchesTheModelOnARandomGraph) {
  const auto p = ebqtest::randomProblem(7, 12, 2, 0.6, false);
  DUvuverovuzizuGeneralGraph g(p.numSites, 2);
  for (const auto& e : p.edges) g.addNeighborPair(e.a, e.b, e.weight);
  installCosts(g);
  g.readyToOptimize();
  const auto model = ebqtest::generalGraphLists(p.numSites, p.edges);
  for (SiteIndex s = 0; s < p.numSites; ++s) {
    List want(model[s].begin(), model[s].end());
    EXPECT_EQ(listOf(g, s), want) << "site " << s;
  }
}

// A random graph in which a few sites collect many pairs (so their lists
// span several chunks of four), with repeated and self pairs among them.
std::vector<ebqtest::Edge> hubbyEdges(unsigned seed, SiteIndex sites, int pairs) {
  std::mt19937 rng(seed);
  std::vector<ebqtest::Edge> edges;
  for (int k = 0; k < pairs; ++k) {
    const SiteIndex a =
        rng() % 3 == 0 ? static_cast<SiteIndex>(rng() % 3) : static_cast<SiteIndex>(rng() % sites);
    const SiteIndex b = rng() % 10 == 0 ? a : static_cast<SiteIndex>(rng() % sites);
    edges.push_back({a, b, static_cast<CostValue>(rng() % 1000) * 0.125f});
    if (rng() % 8 == 0) edges.push_back(edges.back());
  }
  return edges;
}

// Registers edges [first, last) with one addNeighborPairs call.
void addAtOnce(DUvuverovuzizuGeneralGraph& g, const std::vector<ebqtest::Edge>& edges,
               std::size_t first, std::size_t last) {
  std::vector<SiteIndex> a, b;
  std::vector<CostValue> w;
  for (std::size_t k = first; k < last; ++k) {
    a.push_back(edges[k].a);
    b.push_back(edges[k].b);
    w.push_back(edges[k].weight);
  }
  g.addNeighborPairs(a.data(), b.data(), w.data(), static_cast<std::int64_t>(a.size()));
}

// Every site's list once the neighbourhood is final (the costs installed).
std::vector<List> finalLists(DUvuverovuzizuGeneralGraph& g, SiteIndex sites) {
  g.readyToOptimize();
  std::vector<List> lists;
  for (SiteIndex s = 0; s < sites; ++s) lists.push_back(listOf(g, s));
  return lists;
}

std::vector<List> listsOf(DUvuverovuzizuGeneralGraph& g, SiteIndex sites) {
  installCosts(g);
  return finalLists(g, sites);
}

// However the pairs are split between addNeighborPairs and addNeighborPair
// calls, every site's list is the one that pair-by-pair registration in the
// same order gives (entries and weights alike, in the same order).
TEST(GeneralGraphPairsAtOnce, GiveTheListsOfPairByPairRegistration) {
  constexpr SiteIndex sites = 25;
  for (unsigned seed = 1; seed <= 30; ++seed) {
    const auto edges = hubbyEdges(seed, sites, 40 + 7 * static_cast<int>(seed));
    const std::size_t n = edges.size(), third = n / 3;
    DUvuverovuzizuGeneralGraph reference(sites, 2);
    for (const auto& e : edges) reference.addNeighborPair(e.a, e.b, e.weight);
    const auto want = listsOf(reference, sites);
    std::size_t longest = 0;
    for (const List& l : want) longest = std::max(longest, l.size());
    ASSERT_GT(longest, 8u) << "some site has more than two chunks of entries";

    using Split = std::function<void(DUvuverovuzizuGeneralGraph&)>;
    auto single = [&](std::size_t first, std::size_t last) {
      return [&edges, first, last](DUvuverovuzizuGeneralGraph& g) {
        for (std::size_t k = first; k < last; ++k)
          g.addNeighborPair(edges[k].a, edges[k].b, edges[k].weight);
      };
    };
    auto atOnce = [&](std::size_t first, std::size_t last) {
      return [&edges, first, last](DUvuverovuzizuGeneralGraph& g) {
        addAtOnce(g, edges, first, last);
      };
    };
    const struct {
      const char* name;
      std::vector<Split> steps;
    } splits[] = {
        {"all at once", {atOnce(0, n)}},
        {"at once, then one by one", {atOnce(0, third), single(third, n)}},
        {"one by one, then at once", {single(0, third), atOnce(third, n)}},
        {"at once in three calls",
         {atOnce(0, third), atOnce(third, 2 * third), atOnce(2 * third, n)}},
        {"at once, one by one, at once",
         {atOnce(0, third), single(third, 2 * third), atOnce(2 * third, n)}},
    };
    for (const auto& split : splits) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << split.name);
      DUvuverovuzizuGeneralGraph g(sites, 2);
      for (const Split& step : split.steps) step(g);
      EXPECT_EQ(listsOf(g, sites), want);
    }
  }
}

// ---- states ----------------------------------------------------------------------

TEST(GeneralGraphStates, RefusalsFollowTheState) {
  const char* fixed = "Already set up neighborhood system";
  std::int32_t counts[2] = {1, 1};
  SiteIndex to1[1] = {1}, to0[1] = {0};
  SiteIndex* indices[2] = {to1, to0};
  CostValue w[1] = {2.0f};
  CostValue* weights[2] = {w, w};
  using Step = std::function<void(DUvuverovuzizuGeneralGraph&)>;
  const Step pair = [](DUvuverovuzizuGeneralGraph& g) { g.addNeighborPair(0, 1, 1.0f); };
  const Step adopt = [&](DUvuverovuzizuGeneralGraph& g) {
    g.adoptNeighborArrays(counts, indices, weights);
  };
  const Step ready = [](DUvuverovuzizuGeneralGraph& g) { g.readyToOptimize(); };
  const SiteIndex from[2] = {0, 1}, to[2] = {1, 1};
  const CostValue pairWeights[2] = {1.0f, 2.0f};
  const Step pairs = [&](DUvuverovuzizuGeneralGraph& g) {
    g.addNeighborPairs(from, to, pairWeights, 2);
  };
  const Step noPairs = [&](DUvuverovuzizuGeneralGraph& g) {
    g.addNeighborPairs(from, to, pairWeights, 0);
  };
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step step;
    const char* message;
  } cases[] = {
      {"pair while collecting", {pair}, pair, ""},
      {"pair once final", {ready}, pair, fixed},
      {"pair after adoption", {adopt}, pair, fixed},
      {"adopt after a pair", {pair}, adopt, fixed},
      {"adopt once final", {ready}, adopt, fixed},
      {"adopt once final with pairs", {pair, ready}, adopt, fixed},
      {"adopt again", {adopt}, adopt, ""},
      {"ready after adoption", {adopt}, ready, ""},
      {"pairs at once while collecting", {pair, pairs}, pairs, ""},
      {"pairs at once once final", {pairs, ready}, pairs, fixed},
      {"no pairs at once once final", {ready}, noPairs, fixed},
      {"pairs at once after adoption", {adopt}, pairs, fixed},
      {"adopt after pairs at once", {pairs}, adopt, fixed},
      {"adopt after no pairs at once", {noPairs}, adopt, ""},
      {"pair after pairs at once", {pairs}, pair, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DUvuverovuzizuGeneralGraph g(2, 2);
    installCosts(g);
    for (const Step& s : c.before) s(g);
    EXPECT_EQ(messageOf([&] { c.step(g); }), c.message);
  }
}

TEST(GeneralGraphStates, ARefusedCallChangesNothing) {
  DUvuverovuzizuGeneralGraph g(3, 2);
  installCosts(g);
  g.addNeighborPair(0, 1, 1.0f);
  std::int32_t counts[3] = {0, 0, 0};
  EXPECT_NE(messageOf([&] { g.adoptNeighborArrays(counts, nullptr, nullptr); }), "");
  g.addNeighborPair(1, 2, 2.0f);  // still collecting
  g.readyToOptimize();
  EXPECT_EQ(listOf(g, 1), (List{{0, 1.0f}, {2, 2.0f}}));
  EXPECT_NE(messageOf([&] { g.addNeighborPair(0, 2, 1.0f); }), "");
  EXPECT_EQ(listOf(g, 0), (List{{1, 1.0f}}));
}

TEST(GeneralGraphStates, FinalisesOnceAndServesAdoptedArraysAsGiven) {
  {
    DUvuverovuzizuGeneralGraph g(2, 2);
    g.addNeighborPair(0, 1, 1.0f);
    installCosts(g);
    g.totalEnergy();
    std::int32_t count;
    const SiteIndex* first;
    const CostValue* weights;
    g.neighborsOf(0, count, first, weights);
    g.readyToOptimize();
    const SiteIndex* again;
    g.neighborsOf(0, count, again, weights);
    EXPECT_EQ(first, again);
  }
  // The caller's arrays are used in place and outlive the object untouched;
  // an edge listed at one site only is used as it stands.
  std::int32_t counts[3] = {0, 2, 0};
  SiteIndex fromOne[2] = {2, 0};
  CostValue weightsOfOne[2] = {0.5f, 7.0f};
  SiteIndex* indices[3] = {nullptr, fromOne, nullptr};
  CostValue* weights[3] = {nullptr, weightsOfOne, nullptr};
  {
    DUvuverovuzizuGeneralGraph g(3, 2);
    g.adoptNeighborArrays(counts, indices, weights);
    g.setDataCostFn(zeroData);
    g.setPairCostFn([](SiteIndex, SiteIndex, LabelIndex, LabelIndex) { return 1.0f; });
    const SiteIndex* served;
    const CostValue* servedWeights;
    std::int32_t count;
    g.neighborsOf(1, count, served, servedWeights);
    EXPECT_EQ(served, fromOne);
    EXPECT_EQ(servedWeights, weightsOfOne);
    EXPECT_EQ(g.pairEnergy(), 7.0f);  // only the entry 1 -> 0 has n < s
  }
  EXPECT_EQ(fromOne[0], 2);
  EXPECT_EQ(weightsOfOne[1], 7.0f);
}

// ---- memory failures ---------------------------------------------------------------

TEST(GeneralGraphMemory, AFailedPairChangesNothing) {
  // Site 0 holds 4 entries (its next append opens a chunk), site 2 holds 3
  // (a self pair fills its chunk and opens the next). Every allocation of
  // the new pair fails in turn; each failure is reported and leaves the
  // lists as they were.
  const std::vector<ebqtest::Edge> base = {{0, 1, 1.0f}, {0, 3, 1.0f}, {0, 4, 1.0f},
                                           {2, 0, 1.0f}, {2, 3, 1.0f}, {2, 4, 1.0f}};
  const std::vector<ebqtest::Edge> attempts = {{0, 5, 9.0f}, {2, 2, 9.0f}, {5, 0, 9.0f}};
  for (const auto& attempt : attempts) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE(testing::Message()
                   << "pair " << attempt.a << "-" << attempt.b << ", allocation " << k);
      DUvuverovuzizuGeneralGraph g(6, 2);
      for (const auto& e : base) g.addNeighborPair(e.a, e.b, e.weight);
      std::string message;
      int refused;
      {
        const auto faults = AllocationFaults::allAfter(k);
        message = messageOf([&] { g.addNeighborPair(attempt.a, attempt.b, attempt.weight); });
        refused = faults.refused();
      }
      auto edges = base;
      if (refused == 0)
        edges.push_back(attempt);
      else
        EXPECT_EQ(message, "Not enough memory");
      installCosts(g);
      g.readyToOptimize();
      const auto model = ebqtest::generalGraphLists(6, edges);
      for (SiteIndex s = 0; s < 6; ++s)
        EXPECT_EQ(listOf(g, s), List(model[s].begin(), model[s].end()));
      if (refused == 0) break;
    }
  }
}

TEST(GeneralGraphMemory, TheFirstPairRefusedForItsChainsChangesNothing) {
  DUvuverovuzizuGeneralGraph g(3, 2);
  {
    const auto faults = AllocationFaults::allAfter(0);
    EXPECT_EQ(messageOf([&] { g.addNeighborPair(0, 1, 1.0f); }), "Not enough memory");
  }
  installCosts(g);
  g.readyToOptimize();
  EXPECT_TRUE(listOf(g, 0).empty());
}

// Every allocation of a first addNeighborPairs, and of the finalisation
// that joins later pairs to its lists, fails in turn: each failure is
// reported and leaves the object as it was, so that registering again (or
// the next readiness check) gives the lists of a run without failures.
TEST(GeneralGraphMemory, FailedPairsAtOnceChangeNothing) {
  constexpr SiteIndex sites = 9;
  const auto edges = hubbyEdges(5, sites, 40);
  DUvuverovuzizuGeneralGraph reference(sites, 2);
  for (const auto& e : edges) reference.addNeighborPair(e.a, e.b, e.weight);
  reference.addNeighborPair(1, 2, 3.0f);
  const auto want = listsOf(reference, sites);
  for (int k = 0;; ++k) {
    SCOPED_TRACE(testing::Message() << "registration, allocation " << k);
    DUvuverovuzizuGeneralGraph g(sites, 2);
    std::string message;
    int refused;
    {
      const auto faults = AllocationFaults::allAfter(k);
      message = messageOf([&] { addAtOnce(g, edges, 0, edges.size()); });
      refused = faults.refused();
    }
    if (refused > 0) {
      EXPECT_EQ(message, "Not enough memory");
      addAtOnce(g, edges, 0, edges.size());
    }
    g.addNeighborPair(1, 2, 3.0f);
    EXPECT_EQ(listsOf(g, sites), want);
    if (refused == 0) break;
  }
  for (int k = 0;; ++k) {
    SCOPED_TRACE(testing::Message() << "finalisation, allocation " << k);
    DUvuverovuzizuGeneralGraph g(sites, 2);
    addAtOnce(g, edges, 0, edges.size());
    g.addNeighborPair(1, 2, 3.0f);
    installCosts(g);
    std::string message;
    int refused;
    {
      const auto faults = AllocationFaults::allAfter(k);
      message = messageOf([&] { g.readyToOptimize(); });
      refused = faults.refused();
    }
    EXPECT_EQ(message, refused > 0 ? "Not enough memory" : "");
    EXPECT_EQ(finalLists(g, sites), want);
    if (refused == 0) break;
  }
}

TEST(GeneralGraphMemory, AFailedFinalisationIsReportedAndRetried) {
  // Finalisation makes three allocations (the per-site offsets, the blocks
  // of sites and of weights); each fails in turn. The chains survive a
  // failure, so the next readiness check finalises them.
  for (int k = 0; k <= 3; ++k) {
    SCOPED_TRACE(k);
    DUvuverovuzizuGeneralGraph g(4, 2);
    g.addNeighborPair(0, 1, 1.0f);
    g.addNeighborPair(2, 3, 5.0f);
    g.addNeighborPair(3, 0, 7.0f);
    installCosts(g);
    {
      const auto faults = AllocationFaults::allAfter(k);
      EXPECT_EQ(messageOf([&] { g.readyToOptimize(); }), k < 3 ? "Not enough memory" : "");
    }
    g.readyToOptimize();
    EXPECT_EQ(listOf(g, 3), (List{{2, 5.0f}, {0, 7.0f}}));
    EXPECT_EQ(listOf(g, 0), (List{{1, 1.0f}, {3, 7.0f}}));
  }
}

}  // namespace

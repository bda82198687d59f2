// GridFlowGraph against the independent max-flow and against FlowGraph on
// random 2-D and 3-D grids of every connectivity, interrupted and resumed
// solves, its refusals, and a failure of every allocation it makes; each
// solving case runs on both grid searches.
#include "ebq/grid_flow_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_faults.h"
#include "ebq/flow_graph.h"
#include "reference_maxflow.h"
#include "test_hooks.h"

namespace {

using ebq::GridFlowGraph;

// One grid problem with its capacities as given.
struct GridProblem {
  int width, height, depth, connectivity;
  std::vector<float> source, sink;             // per site
  std::vector<std::vector<float>> cap, rcap;   // per layer, per site
  int sites() const { return width * height * depth; }

  // The neighbour of site through layer, or -1 outside the grid.
  int neighbour(int site, int layer) const {
    int dx = 0, dy = 0, dz = 0;
    GridFlowGraph::layerOffset(connectivity, layer, dx, dy, dz);
    const int x = site % width + dx, y = site / width % height + dy, z = site / (width * height) + dz;
    if (x < 0 || x >= width || y < 0 || y >= height || z < 0 || z >= depth) return -1;
    return x + y * width + z * width * height;
  }
};

struct Amounts {
  int maxCap;           // edge capacities drawn from 0..maxCap
  double zeroShare;     // share of capacities set to exactly 0
  double hugeShare;     // share of capacities set to `huge`
  float huge;
};

GridProblem randomProblem(int w, int h, int d, int conn, const Amounts& a, unsigned seed,
                          bool integers) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto draw = [&](int maxValue) {
    const double u = unit(rng);
    if (u < a.zeroShare) return 0.0f;
    if (u < a.zeroShare + a.hugeShare) return a.huge;
    if (!integers) return static_cast<float>(unit(rng) * maxValue);
    return static_cast<float>(std::uniform_int_distribution<int>(0, maxValue)(rng));
  };
  GridProblem p{w, h, d, conn, {}, {}, {}, {}};
  const int n = p.sites();
  for (int i = 0; i < n; ++i) {
    p.source.push_back(draw(2 * a.maxCap));
    p.sink.push_back(draw(2 * a.maxCap));
  }
  const int layers = GridFlowGraph::layerCount(conn);
  p.cap.assign(layers, std::vector<float>(n, 0.0f));
  p.rcap.assign(layers, std::vector<float>(n, 0.0f));
  for (int l = 0; l < layers; ++l)
    for (int i = 0; i < n; ++i) {
      // Entries of pairs that leave the grid get garbage: they must not be read.
      if (p.neighbour(i, l) < 0) {
        p.cap[l][i] = -1.0f;
        p.rcap[l][i] = std::numeric_limits<float>::quiet_NaN();
        continue;
      }
      p.cap[l][i] = draw(a.maxCap);
      p.rcap[l][i] = draw(a.maxCap);
    }
  return p;
}

std::unique_ptr<GridFlowGraph> makeGraph(const GridProblem& p) {
  if (p.connectivity == 4 || p.connectivity == 8)
    return std::make_unique<GridFlowGraph>(p.width, p.height, p.connectivity);
  return std::make_unique<GridFlowGraph>(p.width, p.height, p.depth, p.connectivity);
}

// Builds through the array setters or one value at a time.
std::unique_ptr<GridFlowGraph> build(const GridProblem& p, bool arrays) {
  auto g = makeGraph(p);
  const int layers = GridFlowGraph::layerCount(p.connectivity);
  if (arrays) {
    g->setTerminalWeights(p.source.data(), p.sink.data());
    for (int l = 0; l < layers; ++l) g->setEdges(l, p.cap[l].data(), p.rcap[l].data());
  } else {
    for (int i = 0; i < p.sites(); ++i) g->addTerminalWeights(i, p.source[i], p.sink[i]);
    for (int l = 0; l < layers; ++l)
      for (int i = 0; i < p.sites(); ++i)
        if (p.neighbour(i, l) >= 0) g->setEdge(i, l, p.cap[l][i], p.rcap[l][i]);
  }
  return g;
}

// Cost of a split under the capacities as given, in double.
double cutCost(const GridProblem& p, const std::vector<int>& side) {
  double cost = 0.0;
  for (int i = 0; i < p.sites(); ++i) cost += side[i] == 1 ? p.source[i] : p.sink[i];
  for (std::size_t l = 0; l < p.cap.size(); ++l)
    for (int i = 0; i < p.sites(); ++i) {
      const int j = p.neighbour(i, static_cast<int>(l));
      if (j < 0) continue;
      if (side[i] == 0 && side[j] == 1) cost += p.cap[l][i];
      if (side[j] == 0 && side[i] == 1) cost += p.rcap[l][i];
    }
  return cost;
}

std::vector<int> sides(const GridFlowGraph& g) {
  std::vector<int> s;
  for (int i = 0; i < g.siteCount(); ++i) s.push_back(g.segmentOf(i));
  return s;
}

// The same problem through the general network.
std::vector<int> flowGraphSides(const GridProblem& p, float& total) {
  ebq::FlowGraph g(nullptr);
  g.addNodes(p.sites());
  for (int i = 0; i < p.sites(); ++i) g.addTerminalWeights(i, p.source[i], p.sink[i]);
  for (std::size_t l = 0; l < p.cap.size(); ++l)
    for (int i = 0; i < p.sites(); ++i) {
      const int j = p.neighbour(i, static_cast<int>(l));
      if (j >= 0) g.addEdge(i, j, p.cap[l][i], p.rcap[l][i]);
    }
  total = g.maxflow();
  std::vector<int> s;
  for (int i = 0; i < p.sites(); ++i) s.push_back(g.segmentOf(i));
  return s;
}

ebqtest::MaxflowResult reference(const GridProblem& p) {
  ebqtest::Network net(p.sites());
  for (int i = 0; i < p.sites(); ++i) {
    net.sourceCap[i] = static_cast<std::int64_t>(p.source[i]);
    net.sinkCap[i] = static_cast<std::int64_t>(p.sink[i]);
  }
  for (std::size_t l = 0; l < p.cap.size(); ++l)
    for (int i = 0; i < p.sites(); ++i) {
      const int j = p.neighbour(i, static_cast<int>(l));
      if (j >= 0)
        net.edges.push_back({i, j, static_cast<std::int64_t>(p.cap[l][i]),
                             static_cast<std::int64_t>(p.rcap[l][i])});
    }
  return ebqtest::referenceMaxflow(net);
}

struct OracleCase {
  const char* name;
  int width, height, depth, connectivity;
  Amounts amounts;
};

constexpr float kHuge = 4194304.0f;  // 2^22: every sum of residuals stays exact
const OracleCase kOracleCases[] = {
    {"4-conn 13x9", 13, 9, 1, 4, {20, 0.1, 0.0, 0}},
    {"4-conn 40x31 zeros", 40, 31, 1, 4, {9, 0.4, 0.0, 0}},
    {"4-conn 23x17 huge", 23, 17, 1, 4, {30, 0.1, 0.05, kHuge}},
    {"4-conn 1x40", 1, 40, 1, 4, {10, 0.1, 0.0, 0}},
    {"4-conn 40x1", 40, 1, 1, 4, {10, 0.1, 0.0, 0}},
    {"8-conn 17x14", 17, 14, 1, 8, {20, 0.1, 0.0, 0}},
    {"8-conn 33x20 huge", 33, 20, 1, 8, {15, 0.2, 0.05, kHuge}},
    {"8-conn 1x25", 1, 25, 1, 8, {10, 0.0, 0.0, 0}},
    {"8-conn 25x1", 25, 1, 1, 8, {10, 0.0, 0.0, 0}},
    {"6-conn 9x7x6", 9, 7, 6, 6, {20, 0.1, 0.0, 0}},
    {"6-conn 11x10x9 huge", 11, 10, 9, 6, {12, 0.2, 0.05, kHuge}},
    {"6-conn 1x1x30", 1, 1, 30, 6, {10, 0.1, 0.0, 0}},
    {"6-conn 12x9x1", 12, 9, 1, 6, {10, 0.1, 0.0, 0}},
    {"26-conn 7x6x5", 7, 6, 5, 26, {20, 0.1, 0.0, 0}},
    {"26-conn 9x9x8 huge", 9, 9, 8, 26, {10, 0.3, 0.05, kHuge}},
    {"26-conn 1x1x20", 1, 1, 20, 26, {10, 0.0, 0.0, 0}},
    {"26-conn 1x1x1", 1, 1, 1, 26, {10, 0.0, 0.0, 0}},
    {"6-conn 1x1x1", 1, 1, 1, 6, {10, 0.0, 0.0, 0}},
    {"4-conn all zero", 6, 5, 1, 4, {0, 1.0, 0.0, 0}},
    // Over 512 tiles: the two-tree search runs its active queue in the middle
    // of the first scans too, not only after them.
    {"4-conn 190x180", 190, 180, 1, 4, {20, 0.1, 0.0, 0}},
    {"6-conn 60x40x4", 60, 40, 4, 6, {20, 0.1, 0.0, 0}},
    {"26-conn 60x36x4", 60, 36, 4, 26, {20, 0.1, 0.0, 0}},
};

class GridOracle : public ::testing::TestWithParam<std::tuple<OracleCase, std::int32_t>> {};

// With integer capacities: the value is the exact maximum flow and the cost
// of the reported cut; the source side is exactly the set the source reaches
// in the residual of an independent maximum flow; the general network reports
// the same sides; the array and the one-at-a-time setters agree.
TEST_P(GridOracle, IntegerGridsMatchTheIndependentMaxflowAndTheGeneralNetwork) {
  const OracleCase& c = std::get<0>(GetParam());
  const ebqtest::GridSearch search(std::get<1>(GetParam()));
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const GridProblem p =
        randomProblem(c.width, c.height, c.depth, c.connectivity, c.amounts, seed, true);
    const bool arrays = seed % 2 == 1;
    auto g = build(p, arrays);
    const double value = g->maxflow();
    const ebqtest::MaxflowResult oracle = reference(p);
    ASSERT_EQ(value, static_cast<double>(oracle.flow));
    const std::vector<int> side = sides(*g);
    for (int i = 0; i < p.sites(); ++i)
      ASSERT_EQ(side[i], oracle.reachable[i] ? 0 : 1) << "site " << i;
    EXPECT_EQ(cutCost(p, side), value);
    EXPECT_EQ(g->maxflow(), value);  // a second call reports the same
    float total = 0.0f;
    EXPECT_EQ(flowGraphSides(p, total), side);
    if (value < 16777216.0) {  // the general network's float total is exact
      EXPECT_EQ(static_cast<double>(total), value);
    }
    auto other = build(p, !arrays);
    EXPECT_EQ(other->maxflow(), value);
    EXPECT_EQ(sides(*other), side);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, GridOracle,
    ::testing::Combine(::testing::ValuesIn(kOracleCases),
                       ::testing::ValuesIn(ebqtest::kGridSearches)),
    [](const ::testing::TestParamInfo<std::tuple<OracleCase, std::int32_t>>& info) {
      std::string name = std::string(std::get<0>(info.param).name) + " " +
                         ebqtest::gridSearchName(std::get<1>(info.param));
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Float capacities: the reported cut costs what the value says, up to the
// rounding of the residuals, and no more than the general network's cut.
TEST(GridFlowGraph, FloatCapacitiesGiveACutOfTheReportedCost) {
  const struct {
    int w, h, d, conn;
  } grids[] = {{31, 27, 1, 4}, {25, 22, 1, 8}, {10, 9, 8, 6}, {7, 7, 6, 26}};
  for (const std::int32_t searchChoice : ebqtest::kGridSearches)
    for (const auto& grid : grids)
      for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(ebqtest::gridSearchName(searchChoice)) + ", " +
                     std::to_string(grid.conn) + "-connected, seed " + std::to_string(seed));
        const ebqtest::GridSearch search(searchChoice);
        const GridProblem p =
            randomProblem(grid.w, grid.h, grid.d, grid.conn, {50, 0.05, 0.0, 0}, seed, false);
        auto g = build(p, true);
        const double value = g->maxflow();
        const double cost = cutCost(p, sides(*g));
        EXPECT_NEAR(cost, value, 1e-5 * value);
        float total = 0.0f;
        const double general = cutCost(p, flowGraphSides(p, total));
        EXPECT_LE(cost, general * (1 + 1e-5));
        EXPECT_NEAR(cost, general, 1e-5 * general);
      }
}

// The terminal convention of FlowGraph: amounts merge, the smaller goes to
// the constant, negative amounts shift it.
TEST(GridFlowGraph, TerminalWeightsMergeAsInTheGeneralNetwork) {
  for (const std::int32_t searchChoice : ebqtest::kGridSearches) {
    SCOPED_TRACE(ebqtest::gridSearchName(searchChoice));
    const ebqtest::GridSearch search(searchChoice);
    GridFlowGraph g(2, 1, 4);
    g.addTerminalWeights(0, 3, 5);   // constant 3, sink 2
    g.addTerminalWeights(0, 4, 0);   // 7 against 5 in all: constant 5, source 2
    g.addTerminalWeights(1, -4, 0);  // constant -4, sink 4
    g.setEdge(0, 0, 1, 1);
    // Site 0 keeps source capacity, the arc to site 1 is saturated.
    EXPECT_EQ(g.maxflow(), 5.0 - 4.0 + 1.0);
    EXPECT_EQ(sides(g), (std::vector<int>{0, 1}));
  }
}

// A site that lies on either side of a minimum cut reports the sink side;
// one reachable only over exhausted arcs does too.
TEST(GridFlowGraph, ReportsTheSmallestSourceSide) {
  for (const std::int32_t searchChoice : ebqtest::kGridSearches) {
    SCOPED_TRACE(ebqtest::gridSearchName(searchChoice));
    const ebqtest::GridSearch search(searchChoice);
    GridFlowGraph g(3, 1, 4);
    g.addTerminalWeights(0, 3, 0);
    g.addTerminalWeights(2, 0, 2);
    g.setEdge(0, 0, 2, 0);  // saturated by the flow
    g.setEdge(1, 0, 2, 0);  // saturated too: site 1 could lie on either side
    EXPECT_EQ(g.maxflow(), 2.0);
    EXPECT_EQ(sides(g), (std::vector<int>{0, 1, 1}));
  }
}

// +inf terminal weights tie sites to their terminal: the value and the sides
// are those of the same problem with every +inf replaced by more than all
// finite capacities together, through either setter, and the tied sites
// lie on their terminal's side.
TEST(GridFlowGraph, InfiniteTerminalWeightsTieSitesToTheirSide) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    int w, h, d, conn;
  } grids[] = {{9, 7, 1, 4}, {8, 6, 1, 8}, {5, 4, 6, 6}, {4, 4, 4, 26}};
  for (const std::int32_t searchChoice : ebqtest::kGridSearches)
    for (const auto& grid : grids)
      for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(ebqtest::gridSearchName(searchChoice)) + ", " +
                     std::to_string(grid.conn) + "-connected, seed " + std::to_string(seed));
        const ebqtest::GridSearch search(searchChoice);
        GridProblem tied =
            randomProblem(grid.w, grid.h, grid.d, grid.conn, {9, 0.2, 0.0, 0}, seed, true);
        double total = 1.0;
        for (int i = 0; i < tied.sites(); ++i) {
          total += tied.source[i] + tied.sink[i];
          for (std::size_t l = 0; l < tied.cap.size(); ++l)
            if (tied.neighbour(i, static_cast<int>(l)) >= 0)
              total += tied.cap[l][i] + tied.rcap[l][i];
        }
        GridProblem standIn = tied;
        std::mt19937 rng(seed);
        std::vector<int> tie(tied.sites(), 0);  // 1: to the source, 2: to the sink
        for (int i = 0; i < tied.sites(); ++i) {
          tie[i] = std::uniform_int_distribution<int>(0, 6)(rng);
          if (tie[i] == 1) tied.source[i] = inf, standIn.source[i] = static_cast<float>(total);
          if (tie[i] == 2) tied.sink[i] = inf, standIn.sink[i] = static_cast<float>(total);
        }
        auto reference = build(standIn, true);
        const double value = reference->maxflow();
        for (const bool arrays : {true, false}) {
          auto g = build(tied, arrays);
          EXPECT_EQ(g->maxflow(), value);
          const std::vector<int> side = sides(*g);
          EXPECT_EQ(side, sides(*reference));
          for (int i = 0; i < tied.sites(); ++i) {
            if (tie[i] == 1 || tie[i] == 2) {
              EXPECT_EQ(side[i], tie[i] - 1) << "site " << i;
            }
          }
        }
      }
}

// A site tied to both terminals, in one call or over two, makes every cut
// cost inf; a tie stays through later finite amounts.
TEST(GridFlowGraph, ASiteTiedBothWaysMakesTheValueInfinite) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  GridFlowGraph once(3, 1, 4), twice(3, 1, 4), kept(3, 1, 4);
  const float source[3] = {inf, 0, 0}, sink[3] = {inf, 0, 2};
  once.setTerminalWeights(source, sink);
  twice.addTerminalWeights(0, inf, 1);
  twice.addTerminalWeights(0, 2, inf);
  kept.addTerminalWeights(0, inf, 1);  // tied to the source; pays 1
  kept.addTerminalWeights(0, 2, 4);    // still tied; pays 4 more
  kept.addTerminalWeights(2, 0, 2);
  for (GridFlowGraph* g : {&once, &twice, &kept}) {
    g->setEdge(0, 0, 1, 1);
    g->setEdge(1, 0, 3, 0);
  }
  EXPECT_EQ(once.maxflow(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(twice.maxflow(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(kept.maxflow(), 1.0 + 4.0 + 1.0);  // the arc 0 -> 1 is the bottleneck
  EXPECT_EQ(sides(kept), (std::vector<int>{0, 1, 1}));
}

// A check that answers true at the questions it lists (counted over every
// maxflow call, from 1), and counts them.
struct StopAt {
  std::vector<long> at;
  long asked = 0;
  static bool check(void* context) {
    StopAt& s = *static_cast<StopAt*>(context);
    ++s.asked;
    return std::find(s.at.begin(), s.at.end(), s.asked) != s.at.end();
  }
};

// A maxflow stopped by the check and solved again until it finishes gives
// the value and the sides of an uninterrupted one (integer capacities, so
// every residual is exact): the check lies between whole steps, and a
// search on the residuals left by the pushes so far completes them to a
// maximum flow. Meanwhile the graph refuses its setters and segmentOf, and
// reports no more than the final value.
TEST(GridFlowGraph, AnInterruptedMaxflowResumesToTheUninterruptedResult) {
  const struct {
    int w, h, d, conn;
  } grids[] = {{300, 200, 1, 4}, {260, 200, 1, 8}, {40, 36, 30, 6}, {28, 26, 24, 26}};
  // Each stop is followed by a solve again; a resumed search asks its first
  // question after as many steps as a new one.
  const struct {
    const char* what;
    std::vector<long> at;
  } stops[] = {{"at the first question", {1}},
               {"at the third question", {3}},
               {"at each of the first four questions", {1, 2, 3, 4}},
               {"at the second, fifth and sixth questions", {2, 5, 6}}};
  for (const std::int32_t searchChoice : ebqtest::kGridSearches)
    for (const auto& grid : grids) {
      SCOPED_TRACE(std::string(ebqtest::gridSearchName(searchChoice)) + ", " +
                   std::to_string(grid.conn) + "-connected");
      const ebqtest::GridSearch search(searchChoice);
      const GridProblem p =
          randomProblem(grid.w, grid.h, grid.d, grid.conn, {30, 0.1, 0.0, 0}, 11, true);
      // The uninterrupted run, with a check that never answers true.
      StopAt never;
      auto whole = build(p, true);
      whole->setInterruptCheck(StopAt::check, &never);
      const double value = whole->maxflow();
      EXPECT_FALSE(whole->interrupted());
      ASSERT_GE(never.asked, 4) << "too small a grid to be interrupted several times";
      const std::vector<int> side = sides(*whole);
      for (const auto& stop : stops) {
        SCOPED_TRACE(stop.what);
        StopAt check{stop.at};
        auto g = build(p, true);
        g->setInterruptCheck(StopAt::check, &check);
        const double partial = g->maxflow();
        ASSERT_TRUE(g->interrupted());
        EXPECT_EQ(check.asked, stop.at.front());
        EXPECT_LE(partial, value);
        try {
          g->segmentOf(0);
          ADD_FAILURE() << "segmentOf answered after an interruption";
        } catch (const ebq::Error& e) {
          EXPECT_STREQ(e.message, "GridFlowGraph: maxflow was interrupted; call it again to finish");
        }
        EXPECT_THROW(g->setEdge(0, 0, 1, 1), ebq::Error);
        EXPECT_THROW(g->addTerminalWeights(0, 1, 0), ebq::Error);
        double last = partial;
        for (std::size_t k = 1; k < stop.at.size(); ++k) {
          const double now = g->maxflow();
          ASSERT_TRUE(g->interrupted()) << "stop " << k;
          EXPECT_EQ(check.asked, stop.at[k]);
          EXPECT_GE(now, last);
          last = now;
        }
        last = g->maxflow();
        ASSERT_FALSE(g->interrupted());
        EXPECT_EQ(last, value);
        EXPECT_EQ(sides(*g), side);
        EXPECT_EQ(g->maxflow(), value);  // finished: later calls report the same
      }
    }
}

// A check that never answers true changes no bit: fractional capacities,
// whose residuals are rounded at every push, give the same value and sides
// with it as without it.
TEST(GridFlowGraph, ACheckThatNeverStopsChangesNoBit) {
  for (const std::int32_t searchChoice : ebqtest::kGridSearches)
    for (const int conn : {4, 8, 6, 26}) {
      SCOPED_TRACE(std::string(ebqtest::gridSearchName(searchChoice)) + ", " +
                   std::to_string(conn) + "-connected");
      const ebqtest::GridSearch search(searchChoice);
      const GridProblem p = randomProblem(conn <= 8 ? 200 : 30, conn <= 8 ? 150 : 30,
                                          conn <= 8 ? 1 : 25, conn, {50, 0.05, 0.0, 0}, 5, false);
      StopAt never;
      auto checked = build(p, true);
      checked->setInterruptCheck(StopAt::check, &never);
      auto plain = build(p, true);
      EXPECT_EQ(checked->maxflow(), plain->maxflow());
      EXPECT_GE(never.asked, 1);
      EXPECT_EQ(sides(*checked), sides(*plain));
    }
}

TEST(GridFlowGraph, RefusesBadInputWithItsMessage) {
  std::vector<float> ones(12, 1.0f), bad(12, 1.0f);
  bad[5] = -1.0f;
  const struct {
    const char* what;
    void (*run)(GridFlowGraph& g, const float* ones, const float* bad);
    const char* message;
  } cases[] = {
      {"negative capacity", [](GridFlowGraph& g, const float*, const float*) { g.setEdge(0, 0, -1, 0); },
       "GridFlowGraph: edge capacities must be finite and non-negative"},
      {"NaN reverse capacity",
       [](GridFlowGraph& g, const float*, const float*) {
         g.setEdge(0, 1, 1, std::numeric_limits<float>::quiet_NaN());
       },
       "GridFlowGraph: edge capacities must be finite and non-negative"},
      {"negative entry of an array",
       [](GridFlowGraph& g, const float* o, const float* b) { g.setEdges(0, o, b); },
       "GridFlowGraph: edge capacities must be finite and non-negative"},
      {"layer 2 of 4-connected", [](GridFlowGraph& g, const float*, const float*) { g.setEdge(0, 2, 1, 1); },
       "GridFlowGraph: the connectivity has no such layer"},
      {"layer -1", [](GridFlowGraph& g, const float* o, const float*) { g.setEdges(-1, o, o); },
       "GridFlowGraph: the connectivity has no such layer"},
      {"pair off the right edge", [](GridFlowGraph& g, const float*, const float*) { g.setEdge(3, 0, 1, 1); },
       "GridFlowGraph: the pair leaves the grid"},
      {"pair off the bottom", [](GridFlowGraph& g, const float*, const float*) { g.setEdge(9, 1, 1, 1); },
       "GridFlowGraph: the pair leaves the grid"},
      {"site 12 of 12", [](GridFlowGraph& g, const float*, const float*) { g.addTerminalWeights(12, 1, 1); },
       "GridFlowGraph: site index out of range"},
      {"site -1", [](GridFlowGraph& g, const float*, const float*) { g.setEdge(-1, 0, 1, 1); },
       "GridFlowGraph: site index out of range"},
      {"-inf terminal",
       [](GridFlowGraph& g, const float*, const float*) {
         g.addTerminalWeights(0, 0, -std::numeric_limits<float>::infinity());
       },
       "GridFlowGraph: terminal weights must be finite or +inf, and the difference of finite ones "
       "must be finite"},
      {"NaN terminal in an array",
       [](GridFlowGraph& g, const float* o, const float*) {
         std::vector<float> source(o, o + 12);
         source[7] = std::numeric_limits<float>::quiet_NaN();
         g.setTerminalWeights(source.data(), o);
       },
       "GridFlowGraph: terminal weights must be finite or +inf, and the difference of finite ones "
       "must be finite"},
      {"terminal difference overflows",
       [](GridFlowGraph& g, const float*, const float*) { g.addTerminalWeights(0, 3e38f, -3e38f); },
       "GridFlowGraph: terminal weights must be finite or +inf, and the difference of finite ones "
       "must be finite"},
      {"merged terminal amount overflows",
       [](GridFlowGraph& g, const float*, const float*) {
         g.addTerminalWeights(0, 3e38f, 0);
         g.addTerminalWeights(0, 3e38f, 0);
       },
       "GridFlowGraph: terminal weights must be finite or +inf, and the difference of finite ones "
       "must be finite"},
      {"null array", [](GridFlowGraph& g, const float* o, const float*) { g.setTerminalWeights(o, nullptr); },
       "GridFlowGraph: an array argument is null"},
      {"segment before maxflow", [](GridFlowGraph& g, const float*, const float*) { g.segmentOf(0); },
       "GridFlowGraph: maxflow has not run"},
      {"setter after maxflow",
       [](GridFlowGraph& g, const float*, const float*) {
         g.maxflow();
         g.setEdge(0, 0, 1, 1);
       },
       "GridFlowGraph: capacities cannot change after maxflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GridFlowGraph g(4, 3, 4);
    g.setTerminalWeights(ones.data(), ones.data());
    try {
      c.run(g, ones.data(), bad.data());
      ADD_FAILURE() << "not refused";
    } catch (const ebq::Error& e) {
      EXPECT_STREQ(e.message, c.message);
    }
  }
  // A refused array changes nothing: the graph solves as if it never came.
  GridFlowGraph g(4, 3, 4);
  g.setTerminalWeights(ones.data(), ones.data());
  EXPECT_THROW(g.setEdges(0, ones.data(), bad.data()), ebq::Error);
  EXPECT_EQ(g.maxflow(), 12.0);
}

TEST(GridFlowGraph, RefusesBadGridsBeforeAllocating) {
  const struct {
    int w, h, d, conn;
    bool volume;
    const char* message;
  } cases[] = {
      {4, 4, 1, 6, false, "GridFlowGraph: a 2-D grid is 4- or 8-connected"},
      {4, 4, 1, 0, false, "GridFlowGraph: a 2-D grid is 4- or 8-connected"},
      {4, 4, 4, 4, true, "GridFlowGraph: a 3-D grid is 6- or 26-connected"},
      {4, 4, 4, 8, true, "GridFlowGraph: a 3-D grid is 6- or 26-connected"},
      {0, 4, 1, 4, false, "GridFlowGraph: width, height and depth must be at least 1"},
      {4, -2, 1, 8, false, "GridFlowGraph: width, height and depth must be at least 1"},
      {4, 4, 0, 6, true, "GridFlowGraph: width, height and depth must be at least 1"},
      {100000, 100000, 1, 4, false, "GridFlowGraph: the grid has more sites than the limit"},
      {2000, 2000, 300, 26, true, "GridFlowGraph: the grid has more sites than the limit"},
      {1, 1, 1000000000, 6, true, "GridFlowGraph: the grid has more sites than the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d));
    const ebqtest::AllocationFaults counter = ebqtest::AllocationFaults::countOnly();
    try {
      if (c.volume)
        GridFlowGraph(c.w, c.h, c.d, c.conn);
      else
        GridFlowGraph(c.w, c.h, c.conn);
      ADD_FAILURE() << "not refused";
    } catch (const ebq::Error& e) {
      EXPECT_STREQ(e.message, c.message);
    }
    EXPECT_EQ(counter.allocations(), 0);
  }
}

// Every allocation of a construction and a solve, refused in turn, ends in
// the engine's memory error and leaks nothing (the sanitizer build checks).
TEST(GridFlowGraph, EveryAllocationFailureIsTheMemoryError) {
  for (const std::int32_t searchChoice : ebqtest::kGridSearches)
    for (const int conn : {4, 8, 6, 26}) {
      SCOPED_TRACE(std::string(ebqtest::gridSearchName(searchChoice)) + ", " +
                   std::to_string(conn) + "-connected");
      const ebqtest::GridSearch search(searchChoice);
      // Large enough for the search's queues to grow more than once.
      const GridProblem p = randomProblem(conn <= 8 ? 120 : 24, conn <= 8 ? 90 : 20,
                                          conn <= 8 ? 1 : 18, conn, {40, 0.1, 0.0, 0}, 7, true);
      long total = 0;
      {
        const ebqtest::AllocationFaults counter = ebqtest::AllocationFaults::countOnly();
        build(p, true)->maxflow();
        total = counter.allocations();
      }
      ASSERT_GE(total, 4);  // the state, the tiles and both queues at least
      for (long k = 1; k <= total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const ebqtest::AllocationFaults fault = ebqtest::AllocationFaults::onlyThe(k);
        try {
          build(p, true)->maxflow();
          ADD_FAILURE() << "no failure";
        } catch (const ebq::Error& e) {
          EXPECT_STREQ(e.message, "Not enough memory");
        }
        EXPECT_TRUE(fault.fired());
      }
    }
}

}  // namespace

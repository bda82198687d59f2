// Max-flow on random graphs and 4-connected grids against an independent
// max-flow. Capacities are small integers, so every float sum is exact and
// the comparison is exact.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "ebq/flow_graph.h"
#include "flow_network.h"

namespace {

using ebq::FlowGraph;
using ArcId = ebq::FlowGraph::ArcId;
using NodeId = ebq::FlowGraph::NodeId;
using ebqtest::Network;

// Each node gets a source capacity, a sink capacity, both or neither.
void randomTerminals(std::mt19937& rng, Network& net, int maxTerminal) {
  std::uniform_int_distribution<int> kind(0, 9), amount(1, maxTerminal);
  net.sourceCap.assign(net.nodeCount, 0);
  net.sinkCap.assign(net.nodeCount, 0);
  for (int i = 0; i < net.nodeCount; ++i) {
    const int k = kind(rng);
    if (k <= 2 || k == 6) net.sourceCap[i] = amount(rng);
    if ((k >= 3 && k <= 5) || k == 6) net.sinkCap[i] = amount(rng);
  }
}

Network randomSparse(std::mt19937& rng, int nodes, int edges, int maxCap) {
  Network net;
  net.nodeCount = nodes;
  randomTerminals(rng, net, 2 * maxCap);
  std::uniform_int_distribution<int> node(0, nodes - 1), cap(0, maxCap);
  for (int k = 0; k < edges; ++k) {
    const int u = node(rng), v = node(rng);
    if (u != v) net.edges.push_back({u, v, cap(rng), cap(rng)});
  }
  return net;
}

Network randomGrid(std::mt19937& rng, int width, int height, int maxCap) {
  Network net;
  net.nodeCount = width * height;
  randomTerminals(rng, net, 2 * maxCap);
  std::uniform_int_distribution<int> cap(0, maxCap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int p = y * width + x;
      if (x + 1 < width) net.edges.push_back({p, p + 1, cap(rng), cap(rng)});
      if (y + 1 < height) net.edges.push_back({p, p + width, cap(rng), cap(rng)});
    }
  return net;
}

// Solves the network with FlowGraph and checks: the value equals the oracle's;
// the final residuals form a valid flow of that value; the nodes reporting
// segment 0 are exactly those the source reaches over non-zero residuals,
// both in the oracle's residual network and in the graph's own.
void checkAgainstOracle(const Network& net) {
  ebq::FlowGraph g(nullptr);
  const std::vector<NodeId> nodes = ebqtest::buildFlowGraph(g, net);
  std::vector<float> startResidual;
  std::vector<float> capacity(static_cast<std::size_t>(g.arcCount()));
  for (const NodeId n : nodes) {
    startResidual.push_back(g.terminalResidualOf(n));
    ebqtest::forEachOutArc(g, n, [&](ArcId a) { capacity[a] = g.arcResidual(a); });
  }
  const float startTotal = g.flowTotal;

  const float result = g.maxflow();
  const ebqtest::MaxflowResult oracle = ebqtest::referenceMaxflow(net);
  ASSERT_EQ(result, static_cast<float>(oracle.flow));

  // Valid flow: arcs of an edge exchange residual, nodes conserve flow and
  // terminals are not overdrawn; what left the source is result - startTotal.
  double fromSource = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const float r0 = startResidual[i], r = g.terminalResidualOf(nodes[i]);
    ASSERT_TRUE(r0 >= 0 ? (r >= 0 && r <= r0) : (r <= 0 && r >= r0)) << "node " << i;
    if (r0 > 0) fromSource += r0 - r;
    double netOut = 0.0;
    bool valid = true;
    ebqtest::forEachOutArc(g, nodes[i], [&](ArcId a) {
      const ArcId b = FlowGraph::reverseArc(a);
      valid = valid && g.arcResidual(a) >= 0.0f &&
              g.arcResidual(a) + g.arcResidual(b) == capacity[a] + capacity[b];
      netOut += capacity[a] - g.arcResidual(a);
    });
    ASSERT_TRUE(valid) << "node " << i;
    ASSERT_EQ(netOut, r0 - r) << "node " << i;
  }
  ASSERT_EQ(fromSource, result - startTotal);

  std::vector<bool> sourceSide;
  for (const NodeId n : nodes) sourceSide.push_back(g.segmentOf(n) == 0);
  EXPECT_EQ(sourceSide, oracle.reachable);
  EXPECT_EQ(sourceSide, ebqtest::reachableInGraph(g, nodes));
}

TEST(MaxflowOracleTest, RandomSparseGraphs) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const bool large = seed % 40 == 0;
    const int nodes = std::uniform_int_distribution<int>(2, large ? 3000 : 40)(rng);
    const int edges = std::uniform_int_distribution<int>(0, 4 * nodes)(rng);
    const int maxCap = seed % 2 == 0 ? 2 : 30;  // small capacities make many ties and orphans
    checkAgainstOracle(randomSparse(rng, nodes, edges, maxCap));
    if (HasFatalFailure()) return;
  }
}

TEST(MaxflowOracleTest, RandomGrids) {
  for (unsigned seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(1000 + seed);
    const bool large = seed % 20 == 0;
    std::uniform_int_distribution<int> side(1, large ? 60 : 12);
    const int width = side(rng), height = side(rng);
    const int maxCap = seed % 2 == 0 ? 3 : 20;
    checkAgainstOracle(randomGrid(rng, width, height, maxCap));
    if (HasFatalFailure()) return;
  }
}

}  // namespace

// The max-flow search's invariant check: it passes on every network that
// maxflow solved (special capacities included), and it catches each kind of
// broken field (a table of one-field corruptions, each naming its invariant).
// In a build that checks (EBQ_CHECK_INVARIANTS), maxflow runs it itself.
#include "ebq/testing/flow_invariants.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ebq/flow_graph.h"
#include "problems.h"

namespace {

using ebq::FlowGraph;
using ArcId = FlowGraph::ArcId;
using NodeId = FlowGraph::NodeId;

// n0 (source 5) -> n1 -> n2 -> n3 (sink 5), unit bottleneck n1 -> n2. After
// maxflow: n0 a source root, n1 its child (parent arc 1, n1 -> n0), n2 a
// child of the sink root n3 (parent arc 4, n2 -> n3); arc 2 (n1 -> n2) is
// saturated, so the trees stay apart. Arcs: 0/1 n0-n1, 2/3 n1-n2, 4/5 n2-n3.
void buildChain(FlowGraph& g) {
  for (int i = 0; i < 4; ++i) g.addNode();
  g.addTerminalWeights(0, 5.0f, 0.0f);
  g.addTerminalWeights(3, 0.0f, 5.0f);
  g.addEdge(0, 1, 5.0f, 0.0f);
  g.addEdge(1, 2, 1.0f, 0.0f);
  g.addEdge(2, 3, 5.0f, 0.0f);
}
void solvedChain(FlowGraph& g) {
  buildChain(g);
  g.maxflow();
}

TEST(FlowInvariants, TheChainIsAsDescribed) {
  FlowGraph g(nullptr);
  solvedChain(g);
  EXPECT_EQ(g.flowTotal, 1.0f);
  EXPECT_EQ(g.parentArcOf(0), FlowGraph::terminalLink);
  EXPECT_EQ(g.parentArcOf(1), 1);
  EXPECT_EQ(g.parentArcOf(2), 4);
  EXPECT_EQ(g.parentArcOf(3), FlowGraph::terminalLink);
  EXPECT_EQ(g.arcResidual(2), 0.0f);
  EXPECT_EQ(g.arcResidual(1), 1.0f);
  ebq::checkFlowInvariantsForTesting(g);  // returns: nothing is broken
}

// Random networks with zero, infinite and NaN capacities besides ordinary
// ones: every solved network passes the check (no false alarm).
TEST(FlowInvariants, EverySolvedNetworkPasses) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    ebqtest::Lcg rng(seed);
    const bool special = seed % 4 == 0;
    auto capacity = [&]() {
      const std::int32_t pick = rng.below(special ? 12 : 10);
      if (pick == 10) return inf;
      if (pick == 11) return rng.below(2) == 0 ? nan : -1.0f;
      return pick < 3 ? 0.0f : rng.eighths(4);
    };
    FlowGraph g(nullptr);
    const std::int32_t n = 2 + rng.below(40);
    g.addNodes(n);
    for (NodeId v = 0; v < n; ++v) g.addTerminalWeights(v, capacity(), capacity());
    const std::int32_t edges = rng.below(4 * n);
    for (std::int32_t e = 0; e < edges; ++e) {
      const NodeId a = rng.below(n), b = rng.below(n);
      if (a != b) g.addEdge(a, b, capacity(), capacity());
    }
    g.maxflow();
    ebq::checkFlowInvariantsForTesting(g);
  }
}

struct Corruption {
  const char* name;
  void (*breakField)(FlowGraph& g);
  const char* invariant;  // the start of the message naming it
};

const Corruption kCorruptions[] = {
    {"parent arc of another node",
     [](FlowGraph& g) { ebq::setParentArcForTesting(g, 1, 4); },
     "a parent arc leaves its node"},
    {"child moved to the other tree", [](FlowGraph& g) { ebq::setSinkTreeForTesting(g, 1, true); },
     "a parent lies in the tree of its child"},
    {"tree link without residual", [](FlowGraph& g) { ebq::setArcResidualForTesting(g, 0, 0.0f); },
     "a tree link has residual capacity"},
    {"root without terminal capacity",
     [](FlowGraph& g) { ebq::setTerminalResidualForTesting(g, 3, 2.0f); },
     "a root has residual capacity to its own terminal"},
    {"two nodes each other's parent", [](FlowGraph& g) { ebq::setParentArcForTesting(g, 0, 0); },
     "every parent chain reaches a root"},
    {"orphan left behind",
     [](FlowGraph& g) { ebq::markOrphanForTesting(g, 2); },
     "no orphan is left between two augmentations"},
    {"queue link of a node in no queue",
     [](FlowGraph& g) { ebq::setQueueLinkForTesting(g, 2, 2); },
     "a node has a queue link exactly when it is in a queue"},
    {"arc that points away from its reverse's list",
     [](FlowGraph& g) { ebq::setArcTargetForTesting(g, 2, 3); },
     "an arc lies in the out-list of the node its reverse arc points to"},
    {"residual left from the source tree to the sink tree",
     [](FlowGraph& g) { ebq::setArcResidualForTesting(g, 2, 0.5f); },
     "when the search ends, no arc with residual capacity leaves the source tree"},
};

TEST(FlowInvariantsDeathTest, EachBrokenFieldIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Corruption& c : kCorruptions) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          FlowGraph g(nullptr);
          solvedChain(g);
          c.breakField(g);
          ebq::checkFlowInvariantsForTesting(g);
        },
        std::string("FlowGraph invariant broken: ") + c.invariant);
  }
}

// In a checking build, maxflow itself stops on a broken network: the chain
// with arc 2 (n1 -> n2) pointing to n3, whose out-list does not hold its
// reverse (the search runs to its end on it).
TEST(FlowInvariantsDeathTest, MaxflowChecksInACheckingBuild) {
  if (!ebq::flowInvariantChecksBuiltIn()) GTEST_SKIP() << "built without EBQ_CHECK_INVARIANTS";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FlowGraph g(nullptr);
        buildChain(g);
        ebq::setArcTargetForTesting(g, 2, 3);
        g.maxflow();
      },
      "FlowGraph invariant broken: an arc lies in the out-list of the node its reverse");
}

}  // namespace

// Flow network and max-flow: terminal-weight arithmetic, arc lists, the
// small cases with their flows, residuals and sides, adoption order, and
// memory exhaustion.
#include "ebq/flow_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "chunk_pool.h"
#include "flow_network.h"

namespace {

using ebq::FlowGraph;
using ArcId = ebq::FlowGraph::ArcId;
using NodeId = ebq::FlowGraph::NodeId;
using ebqtest::AllocationFaults;
using ebqtest::OutOfMemory;

struct TerminalStep {
  bool set;  // setTerminalWeights instead of addTerminalWeights
  float source, sink;
  float flowTotalAfter, residualAfter;
};
struct TerminalCase {
  const char* name;
  std::vector<TerminalStep> steps;  // applied to one fresh node in order
};

TEST(FlowGraphTest, TerminalWeightArithmetic) {
  const TerminalCase cases[] = {
      {"sink side larger, then residual moved back to the sink",
       {{false, 3, 5, 3, -2}, {false, 4, 0, 5, 2}}},
      {"equal amounts leave no residual", {{false, 5, 5, 5, 0}}},
      {"negative sink amount lowers the total", {{false, 0, -4, -4, 4}}},
      {"negative source amount", {{false, -3, 0, -3, -3}}},
      {"positive residual moved back to the source", {{false, 7, 2, 2, 5}, {false, 0, 6, 7, -1}}},
      {"set: equal amounts", {{true, 4, 4, 4, 0}}},
      {"set: smaller amount to the total", {{true, 2, 6, 2, -4}}},
      {"set overwrites an earlier residual", {{false, 5, 1, 1, 4}, {true, 1, 3, 2, -2}}},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGraph g(nullptr);
    const NodeId n = g.addNode();
    for (const TerminalStep& s : c.steps) {
      if (s.set)
        g.setTerminalWeights(n, s.source, s.sink);
      else
        g.addTerminalWeights(n, s.source, s.sink);
      EXPECT_EQ(g.flowTotal, s.flowTotalAfter);
      EXPECT_EQ(g.terminalResidualOf(n), s.residualAfter);
    }
  }
}

TEST(FlowGraphTest, EdgesArePairedArcsListedNewestFirst) {
  FlowGraph g(nullptr);
  const NodeId x = g.addNode();
  const NodeId y = g.addNode();
  const NodeId z = g.addNode();
  EXPECT_EQ(std::vector<NodeId>({x, y, z}), std::vector<NodeId>({0, 1, 2}))
      << "handles in order of addition";
  g.addEdge(x, y, 1, 2);
  g.addEdge(x, z, 3, 4);
  g.addEdge(y, z, 0, 0);
  EXPECT_EQ(g.nodeCount(), 3);
  EXPECT_EQ(g.arcCount(), 6);

  // Edge k is arcs 2k (from -> to) and 2k + 1 (to -> from); every out-list
  // holds the arc added last first.
  struct ListedArc {
    ArcId arc;
    NodeId target;
    float residual;
  };
  struct OutList {
    const char* name;
    NodeId node;
    std::vector<ListedArc> arcs;
  };
  const OutList lists[] = {
      {"x: x->z, x->y", x, {{2, z, 3}, {0, y, 1}}},
      {"y: y->z (both capacities 0), y->x", y, {{4, z, 0}, {1, x, 2}}},
      {"z: z->y, z->x", z, {{5, y, 0}, {3, x, 4}}},
  };
  for (const OutList& list : lists) {
    SCOPED_TRACE(list.name);
    std::vector<ArcId> listed;
    ebqtest::forEachOutArc(g, list.node, [&](ArcId a) { listed.push_back(a); });
    ASSERT_EQ(listed.size(), list.arcs.size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const ListedArc& want = list.arcs[k];
      EXPECT_EQ(listed[k], want.arc);
      EXPECT_EQ(g.arcTarget(want.arc), want.target);
      EXPECT_EQ(g.arcResidual(want.arc), want.residual);
      // The reverse arc leads back to the node and sits in the target's list.
      const ArcId back = FlowGraph::reverseArc(want.arc);
      EXPECT_EQ(FlowGraph::reverseArc(back), want.arc);
      EXPECT_EQ(g.arcTarget(back), list.node);
      bool listedAtTarget = false;
      ebqtest::forEachOutArc(g, want.target,
                             [&](ArcId a) { listedAtTarget = listedAtTarget || a == back; });
      EXPECT_TRUE(listedAtTarget);
    }
  }
}

// addNodes with terminal weights writes what addNodes and the same
// addTerminalWeights calls write: residuals (of both signs, zeros of both
// signs, ties), flowTotal, and nodes appended after others.
TEST(FlowGraphTest, AddNodesWithWeightsGivesTheRecordsOfTheSeparateCalls) {
  const std::vector<float> source = {3, 0, 5, -0.0f, 0, -2, 1e30f, 7};
  const std::vector<float> sink = {1, 4, 5, 0, -0.0f, 3, 1, 7.5f};
  const auto count = static_cast<std::int32_t>(source.size());
  FlowGraph calls(nullptr), batch(nullptr);
  for (FlowGraph* g : {&calls, &batch}) {
    g->addNodes(2);
    g->addTerminalWeights(1, 2, 0);
  }
  calls.addNodes(count);
  for (std::int32_t k = 0; k < count; ++k) calls.addTerminalWeights(2 + k, source[k], sink[k]);
  EXPECT_EQ(batch.addNodes(count, source.data(), sink.data()), 2);
  EXPECT_EQ(batch.addNodes(0, nullptr, nullptr), 2 + count);
  ASSERT_EQ(batch.nodeCount(), calls.nodeCount());
  EXPECT_EQ(batch.flowTotal, calls.flowTotal);
  for (NodeId n = 0; n < calls.nodeCount(); ++n) {
    const float want = calls.terminalResidualOf(n), got = batch.terminalResidualOf(n);
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << "node " << n;
    EXPECT_EQ(got, want) << "node " << n;
    EXPECT_EQ(batch.firstOutArc(n), FlowGraph::noArc) << "node " << n;
  }
}

// addEdges writes what the same addEdge calls write: every out-list, arc and
// residual, and then the same search. The edges include a node's edge to
// itself and both directions of one pair, go onto a graph that already has
// arcs, and make the arc array grow.
TEST(FlowGraphTest, AddEdgesGivesTheRecordsOfAddEdgeCalls) {
  std::vector<FlowGraph::Edge> edges = {{0, 1, 3, 0}, {1, 2, 2, 5}, {2, 2, 1, 1}, {2, 1, 4, 0},
                                        {3, 0, 0, 0}, {1, 3, 7, 1}};
  for (int k = 0; k < 200; ++k)
    edges.push_back({k % 4, (k * 7 + 1) % 4, static_cast<float>(k % 5), static_cast<float>(k % 3)});
  auto build = [&](FlowGraph& g, bool oneCall) {
    g.addNodes(4);
    g.addTerminalWeights(0, 9, 0);
    g.addTerminalWeights(3, 0, 8);
    g.addEdge(0, 3, 1, 0);  // already there before the edges
    if (oneCall) {
      g.addEdges(edges.data(), 0);
      g.addEdges(edges.data(), static_cast<std::int64_t>(edges.size()));
    } else {
      for (const FlowGraph::Edge& e : edges) g.addEdge(e.from, e.to, e.capacity, e.reverseCapacity);
    }
  };
  FlowGraph calls(nullptr), batch(nullptr);
  build(calls, false);
  build(batch, true);
  ASSERT_EQ(batch.arcCount(), calls.arcCount());
  const std::vector<NodeId> nodes = {0, 1, 2, 3};
  for (const NodeId n : nodes) {
    SCOPED_TRACE(n);
    std::vector<ArcId> listedByCalls, listedByBatch;
    ebqtest::forEachOutArc(calls, n, [&](ArcId a) { listedByCalls.push_back(a); });
    ebqtest::forEachOutArc(batch, n, [&](ArcId a) { listedByBatch.push_back(a); });
    EXPECT_EQ(listedByBatch, listedByCalls);
  }
  for (ArcId a = 0; a < calls.arcCount(); ++a) {
    EXPECT_EQ(batch.arcTarget(a), calls.arcTarget(a)) << "arc " << a;
    EXPECT_EQ(batch.arcResidual(a), calls.arcResidual(a)) << "arc " << a;
  }
  EXPECT_EQ(batch.maxflow(), calls.maxflow());
  EXPECT_EQ(ebqtest::arcResiduals(batch, nodes), ebqtest::arcResiduals(calls, nodes));
  for (const NodeId n : nodes) EXPECT_EQ(batch.segmentOf(n), calls.segmentOf(n)) << n;
}

struct EdgeInput {
  int from, to;
  float capacity, reverseCapacity;
};
// The final search-tree link of a node: its parent arc is the arc at
// `position` (0 = first) of its out-list and leads to node `parent`.
struct ParentLink {
  int node, position, parent;
};
struct MaxflowCase {
  const char* name;
  std::vector<std::pair<float, float>> terminals;  // addTerminalWeights(source, sink) per node
  std::vector<EdgeInput> edges;
  float flowTotal;                       // what maxflow returns
  std::vector<int> segments;             // segmentOf per node
  std::vector<float> terminalResiduals;  // per node, after maxflow
  std::vector<std::pair<float, float>>
      residuals;  // per edge: forward and reverse arc, after maxflow
  std::vector<ParentLink> parents = {};
};

TEST(MaxflowTest, SmallCases) {
  const MaxflowCase cases[] = {
      {"no nodes", {}, {}, 0, {}, {}, {}},
      {"every terminal residual 0", {{0, 0}, {5, 5}}, {{0, 1, 2, 2}}, 5, {1, 1}, {0, 0}, {{2, 2}}},
      {"one source node, no arcs", {{3, 0}}, {}, 0, {0}, {3}, {}},
      {"one sink node, no arcs", {{0, 2}}, {}, 0, {1}, {-2}, {}},
      {"negative sink amount makes a source node", {{0, -4}}, {}, -4, {0}, {4}, {}},
      {"terminal limits the flow; b freed then retaken by a",
       {{3, 0}, {0, 2}},
       {{0, 1, 5, 0}},
       2,
       {0, 0},
       {1, 0},
       {{3, 2}}},
      {"arc limits the flow and is saturated",
       {{3, 0}, {0, 2}},
       {{0, 1, 1, 0}},
       1,
       {0, 1},
       {2, -1},
       {{0, 1}}},
      {"edge with both capacities 0 carries nothing",
       {{3, 0}, {0, 3}},
       {{0, 1, 0, 0}},
       0,
       {0, 1},
       {3, -3},
       {{0, 0}}},
      {"free node behind an arc of residual 0",
       {{3, 0}, {0, 0}},
       {{0, 1, 0, 4}},
       0,
       {0, 1},
       {3, 0},
       {{0, 4}}},
      {"free node behind a saturated arc",
       {{3, 0}, {0, 1}, {0, 0}},
       {{0, 1, 1, 0}, {1, 2, 5, 0}},
       1,
       {0, 1, 1},
       {2, 0, 0},
       {{0, 1}, {5, 0}}},
      {"flowTotal is not reset", {{5, 2}, {1, 4}}, {{0, 1, 2, 0}}, 5, {0, 1}, {1, -1}, {{0, 2}}},
      {"flow over the reverse arc of an edge",
       {{5, 0}, {0, 0}, {0, 0}, {0, 4}},
       {{0, 1, 3, 0}, {0, 2, 1, 0}, {2, 1, 0, 2}, {1, 3, 2, 0}, {2, 3, 2, 0}},
       4,
       {0, 1, 1, 1},
       {1, 0, 0, 0},
       {{0, 3}, {0, 1}, {1, 1}, {0, 2}, {0, 2}}},
      // Node 4 joins under root 0 and is moved under roots 1 and 2 as they
      // are scanned (each is nearer). The one push, over 2 -> 4 -> 3,
      // saturates 2 -> 4 and the sink root 3. The orphan's out-list is
      // 4->3, 4->2, 4->1, 4->0; roots 1 and 0 are at the same distance, and
      // the arc that comes first (to 1, added later) wins.
      {"adoption tie goes to the arc added later",
       {{10, 0}, {10, 0}, {10, 0}, {0, 5}, {0, 0}},
       {{0, 4, 1, 0}, {1, 4, 5, 0}, {2, 4, 5, 0}, {4, 3, 5, 0}},
       5,
       {0, 0, 0, 1, 0},
       {10, 10, 5, 0, 0},
       {{1, 0}, {5, 0}, {0, 5}, {0, 5}},
       {{4, 2, 1}}},
      // Roots 0, 1, 2, sink root 3; a = 4, b = 5, c = 6, d = 7, e = 8. The
      // first path 1 -> a -> b -> e -> 3 goes over the narrow a -> b arc
      // (b joins over the wide one and then moves under the narrow one); its
      // push saturates 1 -> a and the narrow arc, orphaning b and then a.
      // Orphans of one push are adopted last made first: a first, which
      // finds root 0, then b, which finds a again over the wide arc
      // (distance 2) rather than 2 -> c -> d (distance 3). So the second push
      // draws on root 0 and root 2 gives nothing; in the opposite order b
      // would find a still orphaned and hang under d.
      {"orphans of one push are adopted last made first",
       {{10, 0}, {10, 0}, {10, 0}, {0, 10}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
       {{1, 4, 1, 0},
        {0, 4, 5, 0},
        {2, 6, 5, 0},
        {6, 7, 5, 0},
        {7, 5, 5, 0},
        {4, 5, 1, 0},
        {4, 5, 5, 0},
        {5, 8, 5, 0},
        {8, 3, 5, 0}},
       5,
       {0, 0, 0, 1, 0, 0, 0, 0, 1},
       {6, 9, 10, -5, 0, 0, 0, 0, 0},
       {{0, 1}, {1, 4}, {5, 0}, {5, 0}, {5, 0}, {0, 1}, {1, 4}, {0, 5}, {0, 5}},
       {{5, 1, 4}}},
  };
  for (const MaxflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGraph g(nullptr);
    std::vector<NodeId> nodes;
    for (const auto& t : c.terminals) {
      nodes.push_back(g.addNode());
      g.addTerminalWeights(nodes.back(), t.first, t.second);
    }
    std::vector<ArcId> forward;
    for (const EdgeInput& e : c.edges) {
      g.addEdge(nodes[e.from], nodes[e.to], e.capacity, e.reverseCapacity);
      forward.push_back(g.firstOutArc(nodes[e.from]));
    }
    EXPECT_EQ(g.maxflow(), c.flowTotal);
    EXPECT_EQ(g.flowTotal, c.flowTotal);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(g.segmentOf(nodes[i]), c.segments[i]) << "node " << i;
      EXPECT_EQ(g.terminalResidualOf(nodes[i]), c.terminalResiduals[i]) << "node " << i;
    }
    for (std::size_t k = 0; k < forward.size(); ++k) {
      EXPECT_EQ(g.arcResidual(forward[k]), c.residuals[k].first) << "edge " << k;
      EXPECT_EQ(g.arcResidual(FlowGraph::reverseArc(forward[k])), c.residuals[k].second)
          << "edge " << k;
    }
    for (const ParentLink& link : c.parents) {
      ArcId arc = g.firstOutArc(nodes[link.node]);
      for (int k = 0; k < link.position; ++k) arc = g.nextOutArc(arc);
      EXPECT_EQ(g.parentArcOf(nodes[link.node]), arc) << "parent arc of node " << link.node;
      EXPECT_EQ(g.arcTarget(arc), nodes[link.parent]) << "parent arc of node " << link.node;
    }
  }
}

// 200 nodes in a chain of unit arcs from a source node to a sink node: the
// single push saturates every link at once and orphans all 200 nodes, more
// than the first array of push orphans holds.
void buildChain(FlowGraph& g) {
  NodeId previous = g.addNode();
  g.addTerminalWeights(previous, 1, 0);
  for (int k = 1; k < 200; ++k) {
    const NodeId n = g.addNode();
    g.addEdge(previous, n, 1, 0);
    previous = n;
  }
  g.addTerminalWeights(previous, 0, 1);
}

// A source node s feeding hub h over a unit arc; h feeds 100 spokes, which
// lead over a short chain to the sink node. The first push saturates s -> h
// only; h cannot be adopted, and its 100 children in the source tree become
// orphans of the adoption, more than the first array of them holds.
void buildFan(FlowGraph& g) {
  const NodeId s = g.addNode();
  const NodeId h = g.addNode();
  g.addTerminalWeights(s, 10, 0);
  g.addEdge(s, h, 1, 0);
  const NodeId join = g.addNode();
  for (int k = 0; k < 100; ++k) {
    const NodeId spoke = g.addNode();
    g.addEdge(h, spoke, 10, 0);
    g.addEdge(spoke, join, 10, 0);
  }
  NodeId previous = join;
  for (int k = 0; k < 4; ++k) {
    const NodeId n = g.addNode();
    g.addEdge(previous, n, 10, 0);
    previous = n;
  }
  g.addTerminalWeights(previous, 0, 10);
}

struct ExhaustionCase {
  const char* name;
  std::function<void(FlowGraph&)> prepare;
  std::function<void(FlowGraph&)> failingStep;
  long failingAllocation;  // counted from the start of failingStep, 1-based
};

// A throwing handler carries the message out of addNode, addEdge, reserve or
// maxflow; the graph is then destroyed, and the sanitizer build checks that
// nothing leaks. Arrays start with room for 64 records and double.
TEST(FlowGraphTest, ExhaustionWithThrowingHandler) {
  auto nothing = [](FlowGraph&) {};
  auto nodes = [](int count) { return [count](FlowGraph& g) { g.addNodes(count); }; };
  auto edges = [](int count) {
    return [count](FlowGraph& g) {
      const NodeId a = g.addNode();
      const NodeId b = g.addNode();
      for (int k = 0; k < count; ++k) g.addEdge(a, b, 1, 1);
    };
  };
  auto addNode = [](FlowGraph& g) { g.addNode(); };
  // The node array made by `prepare` has room for the two new nodes, so the
  // edge makes the step's first allocation.
  auto addEdge = [](FlowGraph& g) {
    const NodeId a = g.addNode();
    const NodeId b = g.addNode();
    g.addEdge(a, b, 1, 1);
  };
  auto addEdges = [](FlowGraph& g) {
    const NodeId a = g.addNode();
    const NodeId b = g.addNode();
    const FlowGraph::Edge edge[] = {{a, b, 1, 1}};
    g.addEdges(edge, 1);
  };
  auto maxflow = [](FlowGraph& g) { g.maxflow(); };
  auto reserve = [](std::int64_t nodeCount, std::int64_t arcCount) {
    return [nodeCount, arcCount](FlowGraph& g) { g.reserve(nodeCount, arcCount); };
  };
  const ExhaustionCase cases[] = {
      {"first node array", nodes(0), addNode, 1},
      {"node array growth", nodes(64), addNode, 1},
      {"first arc array", nodes(1), addEdge, 1},
      {"arc array growth", edges(32), addEdge, 1},
      {"arc array growth in addEdges", edges(32), addEdges, 1},
      {"reserved nodes", nodes(3), reserve(5000, 0), 1},
      {"reserved arcs", nodes(3), reserve(0, 5000), 1},
      {"first array of push orphans in maxflow", buildChain, maxflow, 1},
      {"push orphans outgrow it", buildChain, maxflow, 2},
      {"first array of adoption orphans", buildFan, maxflow, 2},
      {"adoption orphans outgrow it", buildFan, maxflow, 3},
  };
  for (const ExhaustionCase& c : cases) {
    SCOPED_TRACE(c.name);
    {  // the step really makes the allocation that is to fail
      FlowGraph g(&ebqtest::throwingHandler);
      c.prepare(g);
      AllocationFaults counter;
      c.failingStep(g);
      ASSERT_GE(counter.allocations(), c.failingAllocation);
    }
    FlowGraph g(&ebqtest::throwingHandler);
    c.prepare(g);
    AllocationFaults faults(c.failingAllocation);
    try {
      c.failingStep(g);
      ADD_FAILURE() << "no exception";
    } catch (const OutOfMemory& e) {
      EXPECT_EQ(e.message, "Not enough memory!");
      EXPECT_EQ(faults.firstFailedKind(), ebq::AllocationKind::flowNetwork);
    }
  }
  // More than 2^31 - 1 nodes or arcs are refused before anything is asked of
  // the heap.
  const ExhaustionCase beyondTheLimit[] = {
      {"nodes beyond the limit", nothing, reserve(FlowGraph::maxNodes + 1, 0), 0},
      {"arcs beyond the limit", nothing, reserve(0, FlowGraph::maxArcs + 1), 0},
  };
  for (const ExhaustionCase& c : beyondTheLimit) {
    SCOPED_TRACE(c.name);
    FlowGraph g(&ebqtest::throwingHandler);
    AllocationFaults counter;
    try {
      c.failingStep(g);
      ADD_FAILURE() << "no exception";
    } catch (const OutOfMemory& e) {
      EXPECT_EQ(e.message, "Not enough memory!");
    }
    EXPECT_EQ(counter.allocations(), 0);
  }
}

// A graph emptied by reset, or one that borrows the arrays another graph
// left in a cache, holds old records in its memory; built again, it must
// give what a fresh graph gives, bit for bit, and allocate nothing.
TEST(FlowGraphTest, ReusedMemoryGivesTheResultsOfAFreshGraph) {
  struct Outcome {
    float flow;
    std::vector<int> segments;
    std::vector<float> terminalResiduals, arcResiduals;
    bool operator==(const Outcome& o) const {
      return flow == o.flow && segments == o.segments && terminalResiduals == o.terminalResiduals &&
             arcResiduals == o.arcResiduals;
    }
  };
  auto solve = [](FlowGraph& g, void (*build)(FlowGraph&)) {
    build(g);
    Outcome o{g.maxflow(), {}, {}, {}};
    std::vector<NodeId> nodes;
    for (NodeId n = 0; n < g.nodeCount(); ++n) {
      nodes.push_back(n);
      o.segments.push_back(g.segmentOf(n));
      o.terminalResiduals.push_back(g.terminalResidualOf(n));
    }
    o.arcResiduals = ebqtest::arcResiduals(g, nodes);
    return o;
  };
  void (*const builds[])(FlowGraph&) = {buildChain, buildFan};
  for (auto build : builds) {
    FlowGraph fresh(nullptr);
    const Outcome expected = solve(fresh, build);
    for (auto previous : builds) {
      FlowGraph reused(nullptr);
      solve(reused, previous);
      reused.reset();
      EXPECT_EQ(reused.flowTotal, 0.0f);
      EXPECT_EQ(reused.nodeCount(), 0);
      {
        AllocationFaults counter;
        EXPECT_TRUE(solve(reused, build) == expected) << "after reset";
        if (previous == build) {
          EXPECT_EQ(counter.allocations(), 0) << "after reset";
        }
      }

      ebq::ChunkCache cache;
      {
        FlowGraph first(nullptr, &cache);
        solve(first, previous);
      }
      FlowGraph borrowing(nullptr, &cache);
      EXPECT_GT(borrowing.nodeCapacity(), 0);
      AllocationFaults counter;
      EXPECT_TRUE(solve(borrowing, build) == expected) << "with arrays from a cache";
      if (previous == build) {
        EXPECT_EQ(counter.allocations(), 0) << "with arrays from a cache";
      }
    }
  }
}

TEST(MaxflowDeathTest, OrphanListExhaustionEndsTheProcessUnlessTheHandlerThrows) {
  auto exhaust = [](ebq::ErrorHandler handler) {
    FlowGraph g(handler);
    buildChain(g);
    AllocationFaults failAll(1);
    g.maxflow();
  };
  EXPECT_EXIT(exhaust(&ebqtest::returningHandler), ::testing::ExitedWithCode(1),
              ebqtest::kReturningHandlerOutput);
  EXPECT_EXIT(exhaust(nullptr), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace

// The interrupt check: asked every 65,536 steps, it changes no bit of a run
// it lets go on; answering true stops maxflow with a valid flow, and the
// next maxflow ends at a maximum flow and its minimum cut. Integer
// capacities keep every sum exact, so the resumed run's flow and source side
// are those of the independent max-flow.
namespace {

// A side x side 4-connected grid with capacities 0 to 9.
ebqtest::Network gridNetwork(int side) {
  ebqtest::Network net(side * side);
  std::uint32_t state = 12345;
  const auto draw = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::int64_t>((state >> 16) % 10);
  };
  for (int i = 0; i < side * side; ++i) {
    net.sourceCap[i] = draw();
    net.sinkCap[i] = draw();
  }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int i = y * side + x;
      if (x + 1 < side) net.edges.push_back({i, i + 1, draw(), draw()});
      if (y + 1 < side) net.edges.push_back({i, i + side, draw(), draw()});
    }
  return net;
}

struct Asked {
  int calls = 0;
  int stopAt = -1;  // the call that answers true (-1: none)
};

bool askedCheck(void* context) {
  Asked& a = *static_cast<Asked*>(context);
  ++a.calls;
  return a.calls == a.stopAt;
}

}  // namespace

TEST(MaxflowTest, AnInterruptCheckChangesNoBitAndAnInterruptedSearchResumes) {
  const ebqtest::Network net = gridNetwork(250);
  const ebqtest::MaxflowResult reference = ebqtest::referenceMaxflow(net);

  FlowGraph plain(nullptr);
  const ebqtest::NodeList nodes = ebqtest::buildFlowGraph(plain, net);
  const float flow = plain.maxflow();
  EXPECT_EQ(static_cast<std::int64_t>(flow), reference.flow);
  EXPECT_FALSE(plain.interrupted());

  FlowGraph checked(nullptr);
  ebqtest::buildFlowGraph(checked, net);
  Asked never;
  checked.setInterruptCheck(askedCheck, &never);
  EXPECT_EQ(checked.maxflow(), flow);
  EXPECT_GT(never.calls, 2);  // a search of more than 3 x 65,536 steps
  EXPECT_FALSE(checked.interrupted());
  EXPECT_EQ(ebqtest::arcResiduals(checked, nodes), ebqtest::arcResiduals(plain, nodes));
  for (NodeId n : nodes) ASSERT_EQ(checked.segmentOf(n), plain.segmentOf(n)) << n;

  FlowGraph stopped(nullptr);
  ebqtest::buildFlowGraph(stopped, net);
  Asked once;
  once.stopAt = 2;
  stopped.setInterruptCheck(askedCheck, &once);
  const float partial = stopped.maxflow();
  EXPECT_TRUE(stopped.interrupted());
  EXPECT_EQ(once.calls, 2);
  EXPECT_LT(partial, flow);
  const float resumed = stopped.maxflow();
  EXPECT_FALSE(stopped.interrupted());
  EXPECT_EQ(static_cast<std::int64_t>(resumed), reference.flow);
  const std::vector<bool> side = ebqtest::reachableInGraph(stopped, nodes);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    ASSERT_EQ(side[n], reference.reachable[n]) << n;
    ASSERT_EQ(stopped.segmentOf(nodes[n]) == 0, reference.reachable[n]) << n;
  }
}

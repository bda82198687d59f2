// Flow network and max-flow: terminal-weight arithmetic, arc lists, the
// small cases with their flows, residuals and sides, adoption order, and
// memory exhaustion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "ebq/flow_graph.h"

namespace {

using ebq::FlowArc;
using ebq::FlowGraph;
using ebq::FlowNode;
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
    FlowNode* n = g.addNode();
    for (const TerminalStep& s : c.steps) {
      if (s.set)
        g.setTerminalWeights(n, s.source, s.sink);
      else
        g.addTerminalWeights(n, s.source, s.sink);
      EXPECT_EQ(g.flowTotal, s.flowTotalAfter);
      EXPECT_EQ(n->terminalResidual, s.residualAfter);
    }
  }
}

TEST(FlowGraphTest, EdgesArePairedArcsListedNewestFirst) {
  FlowGraph g(nullptr);
  FlowNode* x = g.addNode();
  FlowNode* y = g.addNode();
  FlowNode* z = g.addNode();
  g.addEdge(x, y, 1, 2);
  g.addEdge(x, z, 3, 4);
  g.addEdge(y, z, 0, 0);

  const FlowArc* xz = x->firstArc;
  ASSERT_NE(xz, nullptr);
  const FlowArc* xy = xz->nextOut;
  ASSERT_NE(xy, nullptr);
  EXPECT_EQ(xy->nextOut, nullptr);

  struct ArcCase {
    const char* name;
    const FlowArc* arc;
    const FlowNode* target;
    float residual;
    const FlowArc* expectedReverse;  // the item right after the forward arc
    const FlowNode* reverseListedAt;
  };
  const ArcCase arcs[] = {
      {"x->z (newest of x)", xz, z, 3, xz + 1, z},
      {"x->y", xy, y, 1, xy + 1, y},
      {"y->z, both capacities 0", y->firstArc, z, 0, y->firstArc + 1, z},
  };
  for (const ArcCase& c : arcs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.arc->target, c.target);
    EXPECT_EQ(c.arc->residual, c.residual);
    EXPECT_EQ(c.arc->reverseArc, c.expectedReverse);
    EXPECT_EQ(c.arc->reverseArc->reverseArc, c.arc);
    // The reverse arc leads back and sits in the out-list of the arc's target.
    bool listed = false;
    for (const FlowArc* a = c.reverseListedAt->firstArc; a != nullptr; a = a->nextOut)
      listed = listed || a == c.arc->reverseArc;
    EXPECT_TRUE(listed);
  }
  // Reverse arcs sit in their own node's out-list, newest first.
  EXPECT_EQ(z->firstArc, y->firstArc + 1);
  EXPECT_EQ(z->firstArc->nextOut, xz + 1);
  EXPECT_EQ(xz[1].target, x);
  EXPECT_EQ(xz[1].residual, 4);
  EXPECT_EQ(y->firstArc->nextOut, xy + 1);
  EXPECT_EQ(xy[1].residual, 2);
  EXPECT_EQ(z->firstArc->residual, 0);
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
  float flowTotal;                                // what maxflow returns
  std::vector<int> segments;                      // segmentOf per node
  std::vector<float> terminalResiduals;           // per node, after maxflow
  std::vector<std::pair<float, float>> residuals;  // per edge: forward and reverse arc, after maxflow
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
       {{3, 0}, {0, 2}}, {{0, 1, 5, 0}}, 2, {0, 0}, {1, 0}, {{3, 2}}},
      {"arc limits the flow and is saturated",
       {{3, 0}, {0, 2}}, {{0, 1, 1, 0}}, 1, {0, 1}, {2, -1}, {{0, 1}}},
      {"edge with both capacities 0 carries nothing",
       {{3, 0}, {0, 3}}, {{0, 1, 0, 0}}, 0, {0, 1}, {3, -3}, {{0, 0}}},
      {"free node behind an arc of residual 0",
       {{3, 0}, {0, 0}}, {{0, 1, 0, 4}}, 0, {0, 1}, {3, 0}, {{0, 4}}},
      {"free node behind a saturated arc",
       {{3, 0}, {0, 1}, {0, 0}}, {{0, 1, 1, 0}, {1, 2, 5, 0}}, 1, {0, 1, 1}, {2, 0, 0}, {{0, 1}, {5, 0}}},
      {"flowTotal is not reset",
       {{5, 2}, {1, 4}}, {{0, 1, 2, 0}}, 5, {0, 1}, {1, -1}, {{0, 2}}},
      {"flow over the reverse arc of an edge",
       {{5, 0}, {0, 0}, {0, 0}, {0, 4}},
       {{0, 1, 3, 0}, {0, 2, 1, 0}, {2, 1, 0, 2}, {1, 3, 2, 0}, {2, 3, 2, 0}},
       4, {0, 1, 1, 1}, {1, 0, 0, 0}, {{0, 3}, {0, 1}, {1, 1}, {0, 2}, {0, 2}}},
      // Node 4 joins under root 0 and is moved under roots 1 and 2 as they
      // are scanned (each is nearer). The one push, over 2 -> 4 -> 3,
      // saturates 2 -> 4 and the sink root 3. The orphan's out-list is
      // 4->3, 4->2, 4->1, 4->0; roots 1 and 0 are at the same distance, and
      // the arc that comes first (to 1, added later) wins.
      {"adoption tie goes to the arc added later",
       {{10, 0}, {10, 0}, {10, 0}, {0, 5}, {0, 0}},
       {{0, 4, 1, 0}, {1, 4, 5, 0}, {2, 4, 5, 0}, {4, 3, 5, 0}},
       5, {0, 0, 0, 1, 0}, {10, 10, 5, 0, 0}, {{1, 0}, {5, 0}, {0, 5}, {0, 5}},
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
       {{1, 4, 1, 0}, {0, 4, 5, 0}, {2, 6, 5, 0}, {6, 7, 5, 0}, {7, 5, 5, 0},
        {4, 5, 1, 0}, {4, 5, 5, 0}, {5, 8, 5, 0}, {8, 3, 5, 0}},
       5, {0, 0, 0, 1, 0, 0, 0, 0, 1}, {6, 9, 10, -5, 0, 0, 0, 0, 0},
       {{0, 1}, {1, 4}, {5, 0}, {5, 0}, {5, 0}, {0, 1}, {1, 4}, {0, 5}, {0, 5}},
       {{5, 1, 4}}},
  };
  for (const MaxflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGraph g(nullptr);
    std::vector<FlowNode*> nodes;
    for (const auto& t : c.terminals) {
      nodes.push_back(g.addNode());
      g.addTerminalWeights(nodes.back(), t.first, t.second);
    }
    std::vector<FlowArc*> forward;
    for (const EdgeInput& e : c.edges) {
      g.addEdge(nodes[e.from], nodes[e.to], e.capacity, e.reverseCapacity);
      forward.push_back(nodes[e.from]->firstArc);
    }
    EXPECT_EQ(g.maxflow(), c.flowTotal);
    EXPECT_EQ(g.flowTotal, c.flowTotal);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(g.segmentOf(nodes[i]), c.segments[i]) << "node " << i;
      EXPECT_EQ(nodes[i]->terminalResidual, c.terminalResiduals[i]) << "node " << i;
    }
    for (std::size_t k = 0; k < forward.size(); ++k) {
      EXPECT_EQ(forward[k]->residual, c.residuals[k].first) << "edge " << k;
      EXPECT_EQ(forward[k]->reverseArc->residual, c.residuals[k].second) << "edge " << k;
    }
    for (const ParentLink& link : c.parents) {
      const FlowArc* arc = nodes[link.node]->firstArc;
      for (int k = 0; k < link.position; ++k) arc = arc->nextOut;
      EXPECT_EQ(nodes[link.node]->parentArc, arc) << "parent arc of node " << link.node;
      EXPECT_EQ(arc->target, nodes[link.parent]) << "parent arc of node " << link.node;
    }
  }
}

// 200 nodes in a chain of unit arcs from a source node to a sink node: the
// single push saturates every link at once and orphans all 200 nodes, which
// needs two chunks of orphan entries.
void buildChain(FlowGraph& g) {
  FlowNode* previous = g.addNode();
  g.addTerminalWeights(previous, 1, 0);
  for (int k = 1; k < 200; ++k) {
    FlowNode* n = g.addNode();
    g.addEdge(previous, n, 1, 0);
    previous = n;
  }
  g.addTerminalWeights(previous, 0, 1);
}

struct ExhaustionCase {
  const char* name;
  std::function<void(FlowGraph&)> prepare;
  std::function<void(FlowGraph&)> failingStep;
  long failingAllocation;  // counted from the start of failingStep, 1-based
};

// A throwing handler carries the message out of addNode, addEdge or maxflow;
// the graph is then destroyed, and the sanitizer build checks that nothing
// leaks (in maxflow: the orphan-entry chunks made before the failure).
TEST(FlowGraphTest, ExhaustionWithThrowingHandler) {
  auto nodes = [](int count) {
    return [count](FlowGraph& g) {
      for (int k = 0; k < count; ++k) g.addNode();
    };
  };
  auto edges = [](int count) {
    return [count](FlowGraph& g) {
      FlowNode* a = g.addNode();
      FlowNode* b = g.addNode();
      for (int k = 0; k < count; ++k) g.addEdge(a, b, 1, 1);
    };
  };
  auto addNode = [](FlowGraph& g) { g.addNode(); };
  // The node chunk made by `prepare` has room for the two new nodes, so the
  // edge makes the step's first allocation.
  auto addEdge = [](FlowGraph& g) {
    FlowNode* a = g.addNode();
    FlowNode* b = g.addNode();
    g.addEdge(a, b, 1, 1);
  };
  auto maxflow = [](FlowGraph& g) { g.maxflow(); };
  const ExhaustionCase cases[] = {
      {"first node chunk", nodes(0), addNode, 1},
      {"second node chunk", nodes(512), addNode, 1},
      {"first arc chunk", nodes(1), addEdge, 1},
      {"second arc chunk", edges(256), addEdge, 1},
      {"first orphan chunk in maxflow", buildChain, maxflow, 1},
      {"second orphan chunk in maxflow", buildChain, maxflow, 2},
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
    }
  }
}

TEST(MaxflowDeathTest, OrphanEntryExhaustionEndsTheProcessUnlessTheHandlerThrows) {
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

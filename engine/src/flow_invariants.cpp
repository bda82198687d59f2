// The invariant check of the flow search (see flow_invariants.h), and the
// test hooks that break one field of a network (ebq/testing/flow_invariants.h).
#include "flow_invariants.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "ebq/testing/flow_invariants.h"
#include "flow_records.h"

namespace ebq {
namespace detail {

namespace {

using NodeId = FlowGraph::NodeId;
using ArcId = FlowGraph::ArcId;
using Node = FlowRecords::Node;
using Arc = FlowRecords::Arc;

[[noreturn]] void broken(const char* invariant, std::int64_t node, std::int64_t arc) {
  std::fprintf(stderr, "FlowGraph invariant broken: %s (node %lld, arc %lld)\n", invariant,
               static_cast<long long>(node), static_cast<long long>(arc));
  std::fflush(stderr);
  std::abort();
}

template <class T>
std::unique_ptr<T[]> filledArray(std::int64_t count, T value) {
  std::unique_ptr<T[]> array(new (std::nothrow) T[static_cast<std::size_t>(count > 0 ? count : 1)]);
  if (array)
    for (std::int64_t k = 0; k < count; ++k) array[k] = value;
  return array;
}

bool inTree(const Node& n) { return n.parent != FlowRecords::kFree; }

}  // namespace

void FlowInvariants::check(const FlowGraph& g, NodeId scanning, bool searchEnded) {
  const NodeId nodeCount = g.nodeCount_;
  const ArcId arcCount = g.arcCount_;
  const Node* nodes = g.nodes_;
  const Arc* arcs = g.arcs_;
  // owner[a]: the node whose out-list holds arc a (-1: in no out-list; the
  // slots of a network written in pieces may be unused). chain: 1 while a
  // parent chain is being followed, 2 once it is known to reach a root.
  // queued: 1 in the current queue, 2 in the next one.
  std::unique_ptr<NodeId[]> owner = filledArray<NodeId>(arcCount, -1);
  std::unique_ptr<std::uint8_t[]> chain = filledArray<std::uint8_t>(nodeCount, 0);
  std::unique_ptr<std::uint8_t[]> queued = filledArray<std::uint8_t>(nodeCount, 0);
  if (!owner || !chain || !queued) {
    std::fprintf(stderr, "FlowGraph invariant check skipped: not enough memory\n");
    return;
  }

  // Out-lists: every listed arc lies in one out-list only, that of the node
  // its reverse arc points to, and points to a node of the graph.
  for (NodeId v = 0; v < nodeCount; ++v) {
    std::int64_t steps = 0;
    for (ArcId a = FlowRecords::headOf(nodes[v]); a != FlowGraph::noArc; a = arcs[a].nextOut) {
      if (a < 0 || a >= arcCount) broken("an out-list holds only arcs of the graph", v, a);
      if (owner[a] != -1) broken("an arc lies in one out-list only", v, a);
      if (++steps > arcCount) broken("an out-list ends", v, a);
      owner[a] = v;
      if (arcs[a].target < 0 || arcs[a].target >= nodeCount)
        broken("an arc points to a node of the graph", v, a);
      if (arcs[a ^ 1].target != v)
        broken("an arc lies in the out-list of the node its reverse arc points to", v, a);
    }
  }

  // Parents and roots, one node at a time.
  for (NodeId v = 0; v < nodeCount; ++v) {
    const Node& n = nodes[v];
    const ArcId p = n.parent;
    if (p == FlowRecords::kFree) continue;
    if (p == FlowRecords::kOrphan) broken("no orphan is left between two augmentations", v, p);
    if (n.timeStamp > g.timeCounter_) broken("a time stamp is not ahead of the clock", v, p);
    const bool sink = FlowRecords::inSinkTree(n);
    if (p == FlowRecords::kRoot) {
      if (sink ? !(n.terminalResidual < 0.0f) : !(n.terminalResidual > 0.0f))
        broken("a root has residual capacity to its own terminal", v, p);
      continue;
    }
    if (p < 0 || p >= arcCount || owner[p] != v) broken("a parent arc leaves its node", v, p);
    const Node& parent = nodes[arcs[p].target];
    if (!inTree(parent) || FlowRecords::inSinkTree(parent) != sink)
      broken("a parent lies in the tree of its child", v, p);
    // Flow comes down from the parent in the source tree (the reverse arc)
    // and goes on to the parent in the sink tree (the arc itself).
    if (exhausted(sink ? arcs[p].residual : arcs[p ^ 1].residual))
      broken("a tree link has residual capacity", v, p);
    if (n.distance < 1) broken("a tree node is at least one link from its terminal", v, p);
  }

  // Trees: every parent chain reaches a root (no cycle). Each chain is
  // followed until a root or a node already known to reach one.
  for (NodeId v = 0; v < nodeCount; ++v) {
    if (!inTree(nodes[v]) || chain[v] == 2) continue;
    NodeId k = v;
    while (chain[k] == 0 && nodes[k].parent != FlowRecords::kRoot) {
      chain[k] = 1;
      k = arcs[nodes[k].parent].target;
    }
    if (chain[k] == 1) broken("every parent chain reaches a root", k, nodes[k].parent);
    chain[k] = 2;
    for (k = v; chain[k] == 1; k = arcs[nodes[k].parent].target) chain[k] = 2;
  }

  // Queues: each is a chain of queue links from its first node to its last,
  // which links to itself; a node is in one queue at most, and every node
  // with a queue link is in a queue, but for the node being scanned.
  const NodeId firsts[2] = {g.currentFirst_, g.nextFirst_};
  const NodeId lasts[2] = {g.currentLast_, g.nextLast_};
  for (int q = 0; q < 2; ++q) {
    if ((firsts[q] == -1) != (lasts[q] == -1))
      broken("a queue has a first node exactly when it has a last", firsts[q], -1);
    if (firsts[q] == -1) continue;
    NodeId k = firsts[q];
    for (;;) {
      if (k < 0 || k >= nodeCount) broken("a queue holds only nodes of the graph", k, -1);
      if (queued[k] != 0) broken("a node is in one queue at most, once", k, -1);
      queued[k] = static_cast<std::uint8_t>(q + 1);
      const NodeId next = nodes[k].queueLink;
      if (next == k) break;
      if (next == -1) broken("a queue ends with a node linked to itself", k, -1);
      k = next;
    }
    if (k != lasts[q]) broken("a queue ends at its last node", k, -1);
  }
  for (NodeId v = 0; v < nodeCount; ++v) {
    const bool linked = nodes[v].queueLink != -1;
    if (v == scanning) {
      if (nodes[v].queueLink != v || queued[v] != 0)
        broken("the node being scanned is linked to itself and in no queue", v, -1);
    } else if (linked != (queued[v] != 0)) {
      broken("a node has a queue link exactly when it is in a queue", v, -1);
    }
  }
  if (g.pushOrphanCount_ != 0 || g.adoptionOrphanCount_ != 0)
    broken("the orphan lists are empty between two augmentations", -1, -1);

  if (!searchEnded) return;
  if (g.currentFirst_ != -1 || g.nextFirst_ != -1)
    broken("the search ends with both queues empty", -1, -1);
  // No arc with residual capacity leaves the source tree, and none enters
  // the sink tree: the source tree is then exactly what the source reaches.
  for (NodeId v = 0; v < nodeCount; ++v) {
    const Node& n = nodes[v];
    if (!inTree(n)) continue;
    const bool sink = FlowRecords::inSinkTree(n);
    for (ArcId a = FlowRecords::headOf(n); a != FlowGraph::noArc; a = arcs[a].nextOut) {
      if (exhausted(sink ? arcs[a ^ 1].residual : arcs[a].residual)) continue;
      const Node& j = nodes[arcs[a].target];
      if (!inTree(j) || FlowRecords::inSinkTree(j) != sink)
        broken(sink ? "when the search ends, no arc with residual capacity enters the sink tree"
                    : "when the search ends, no arc with residual capacity leaves the source tree",
               v, a);
    }
  }
}

}  // namespace detail

// ---- test hooks ----------------------------------------------------------------

bool flowInvariantChecksBuiltIn() noexcept { return detail::kCheckFlowInvariants; }

void checkFlowInvariantsForTesting(const FlowGraph& graph) {
  detail::FlowInvariants::check(graph, -1, true);
}

void setParentArcForTesting(FlowGraph& graph, FlowGraph::NodeId node, FlowGraph::ArcId arc) {
  detail::FlowInvariants::nodesOf(graph)[node].parent =
      arc == FlowGraph::terminalLink ? detail::FlowRecords::kRoot
      : arc == FlowGraph::noArc      ? detail::FlowRecords::kFree
                                     : arc;
}

void markOrphanForTesting(FlowGraph& graph, FlowGraph::NodeId node) {
  detail::FlowInvariants::nodesOf(graph)[node].parent = detail::FlowRecords::kOrphan;
}

void setSinkTreeForTesting(FlowGraph& graph, FlowGraph::NodeId node, bool sinkTree) {
  detail::FlowRecords::setSinkTree(detail::FlowInvariants::nodesOf(graph)[node], sinkTree);
}

void setTerminalResidualForTesting(FlowGraph& graph, FlowGraph::NodeId node, float residual) {
  detail::FlowInvariants::nodesOf(graph)[node].terminalResidual = residual;
}

void setQueueLinkForTesting(FlowGraph& graph, FlowGraph::NodeId node, FlowGraph::NodeId link) {
  detail::FlowInvariants::nodesOf(graph)[node].queueLink = link;
}

void setArcResidualForTesting(FlowGraph& graph, FlowGraph::ArcId arc, float residual) {
  detail::FlowInvariants::arcsOf(graph)[arc].residual = residual;
}

void setArcTargetForTesting(FlowGraph& graph, FlowGraph::ArcId arc, FlowGraph::NodeId node) {
  detail::FlowInvariants::arcsOf(graph)[arc].target = node;
}

}  // namespace ebq

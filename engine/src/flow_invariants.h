// The invariant check of the flow search (flow_graph.cpp), built into
// maxflow when the engine is compiled with EBQ_CHECK_INVARIANTS (the
// sanitizer and fuzz builds). The check only reads the graph: it changes no
// arithmetic and no bit of any result.
#pragma once

#include <cstdint>

#include "ebq/flow_graph.h"

namespace ebq {
namespace detail {

#ifdef EBQ_CHECK_INVARIANTS
inline constexpr bool kCheckFlowInvariants = true;
#else
inline constexpr bool kCheckFlowInvariants = false;
#endif

struct FlowInvariants {
  // Augmentations between two checks during a search: 1024, or the node
  // count on larger graphs, so that the checks (each linear in the size of
  // the graph) cost at most a constant factor over the search itself.
  static std::int64_t augmentationsPerCheck(const FlowGraph& g) {
    return g.nodeCount_ > 1024 ? g.nodeCount_ : 1024;
  }

  // Checks the out-lists, the trees, the parents, the residuals of the tree
  // links, the roots, the queues and the orphan lists, at a point between
  // two augmentations: `scanning` is the node the search keeps to scan
  // again (linked to itself and in no queue), or -1. With `searchEnded`
  // also that both queues are empty and that no arc with residual capacity
  // leaves the source tree or enters the sink tree, which makes segmentOf a
  // minimum cut. The first broken invariant ends the process with a message
  // on stderr naming it (std::abort).
  static void check(const FlowGraph& g, FlowGraph::NodeId scanning, bool searchEnded);

  // The records, for the test hooks that break one field.
  static FlowGraph::Node* nodesOf(FlowGraph& g) { return g.nodes_; }
  static FlowGraph::Arc* arcsOf(FlowGraph& g) { return g.arcs_; }
};

}  // namespace detail
}  // namespace ebq

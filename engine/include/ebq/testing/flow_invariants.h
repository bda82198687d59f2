// The flow search's invariant check, and field setters that break a network
// on purpose, for tests that show the check catches what it should; part of
// the build tree only (never installed).
//
// In a build with EBQ_CHECK_INVARIANTS (the sanitizer and fuzz presets)
// every maxflow checks the out-lists, the trees, the parents, the residuals
// of the tree links, the roots, the queues and the orphan lists at the end
// of its search and every 1024th augmentation (every node-count-th on larger
// graphs), and ends the process (std::abort) with a message on stderr that
// names the first broken invariant:
//   FlowGraph invariant broken: <invariant> (node N, arc A)
#pragma once

#include "ebq/flow_graph.h"

namespace ebq {

// True when the engine was built with EBQ_CHECK_INVARIANTS.
bool flowInvariantChecksBuiltIn() noexcept;

// Runs the check of the end of a search on a graph after maxflow, in every
// build; returns when every invariant holds.
void checkFlowInvariantsForTesting(const FlowGraph& graph);

// Each sets one field of one record and nothing else. setParentArcForTesting
// takes an arc, FlowGraph::terminalLink (a root) or FlowGraph::noArc (free).
void setParentArcForTesting(FlowGraph& graph, FlowGraph::NodeId node, FlowGraph::ArcId arc);
// Marks the node as an orphan waiting for adoption.
void markOrphanForTesting(FlowGraph& graph, FlowGraph::NodeId node);
void setSinkTreeForTesting(FlowGraph& graph, FlowGraph::NodeId node, bool sinkTree);
void setTerminalResidualForTesting(FlowGraph& graph, FlowGraph::NodeId node, float residual);
void setQueueLinkForTesting(FlowGraph& graph, FlowGraph::NodeId node, FlowGraph::NodeId link);
void setArcResidualForTesting(FlowGraph& graph, FlowGraph::ArcId arc, float residual);
void setArcTargetForTesting(FlowGraph& graph, FlowGraph::ArcId arc, FlowGraph::NodeId node);

}  // namespace ebq

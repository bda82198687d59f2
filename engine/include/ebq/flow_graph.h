// Directed flow network with two implicit terminals and a max-flow solver.
//
// Nodes and arcs are named by 32-bit handles (NodeId, ArcId): nodes are
// numbered 0, 1, 2, ... in the order addNode makes them, arcs in the order
// addEdge makes them. The records behind the handles belong to the engine;
// their layout is not part of this interface.
//
// Nodes carry one signed terminal residual each: > 0 is residual capacity
// from the source to the node, < 0 (by its magnitude) residual capacity from
// the node to the sink. Edges are pairs of opposite arcs, each with its own
// capacity; the two arcs of an edge are 2k and 2k + 1, so reverseArc(a) is
// a ^ 1. Out-lists hold the arc added last first.
//
// flowTotal invariant: for every split of the nodes into a source side S and
// a sink side T, the cost of the split under everything that was added equals
// flowTotal plus the residual cost of the split. The terminal-weight
// operations move into flowTotal what every cut pays anyway; maxflow adds the
// flow it pushes. After maxflow, flowTotal is the cost of a minimum cut.
//
// maxflow grows a source tree and a sink tree over arcs whose residual is not
// exactly 0, processes active nodes first in first out, pushes along each
// path found and repairs the trees by orphan adoption. The trees survive from
// one augmentation to the next; distances are cached with time stamps.
//
// segmentOf(node) after maxflow: 0 exactly for the nodes reachable from the
// source over non-zero residuals (the source side of the minimum cut that is
// smallest on the source side); 1 for every other node, free nodes included.
//
// All capacities and flows are single precision; every operation except
// maxflow, reserve and the growth of the record arrays runs in constant time.
// The only failure is memory exhaustion (also a graph of more than
// 2^31 - 1 nodes or arcs): the ErrorHandler receives "Not enough memory!",
// and if it returns (or there is none) the process ends with exit status 1.
// If the handler throws, the graph can only be reset or destroyed.
#pragma once

#include <cstdint>

#include "ebq/types.h"

namespace ebq {

class ChunkCache;

namespace detail {
struct FlowAccess;
class FlowSearch;
class TermWriter;
}  // namespace detail

class FlowGraph {
 public:
  using NodeId = std::int32_t;
  using ArcId = std::int32_t;

  // arc handles that name no arc: the end of an out-list, and the parent
  // link of a node that hangs directly on its terminal (parentArcOf).
  static constexpr ArcId noArc = -1;
  static constexpr ArcId terminalLink = -2;
  // A distance at or above this counts as "no path" during adoption.
  static constexpr std::int32_t noPathDistance = 1000000000;
  // Most nodes and arcs one graph holds.
  static constexpr std::int64_t maxNodes = 2147483647;
  static constexpr std::int64_t maxArcs = 2147483647;

  // With a cache, the record arrays are borrowed from it when the graph is
  // made and handed back, with whatever size they grew to, when it is
  // destroyed (see ChunkCache); the cache must outlive the graph.
  explicit FlowGraph(ErrorHandler errorHandler, ChunkCache* chunkCache = nullptr);
  FlowGraph(const FlowGraph&) = delete;
  FlowGraph& operator=(const FlowGraph&) = delete;
  ~FlowGraph();

  // A new node with no arcs and no terminal capacity.
  NodeId addNode();
  // count new nodes (count >= 0); returns the first, the others follow it.
  NodeId addNodes(std::int32_t count);

  // Arc from -> to with `capacity` and arc to -> from with `reverseCapacity`,
  // each put at the head of its node's out-list. Nothing is checked.
  void addEdge(NodeId from, NodeId to, float capacity, float reverseCapacity);

  // Adds capacity source -> node and node -> sink (either may be negative):
  // the existing residual goes back to its side, the smaller amount goes to
  // flowTotal and the difference stays on the node.
  void addTerminalWeights(NodeId node, float sourceCapacity, float sinkCapacity);

  // For a node whose terminal residual is still 0: overwrites, never merges.
  void setTerminalWeights(NodeId node, float sourceCapacity, float sinkCapacity);

  // Computes a maximum flow, adds it to flowTotal and returns flowTotal.
  float maxflow();

  // 0: source side of the minimum cut; 1: sink side (free nodes included).
  std::int32_t segmentOf(NodeId node) const;

  // Makes room for `nodes` nodes and `arcs` arcs in all, so that building up
  // to that size allocates nothing more.
  void reserve(std::int64_t nodes, std::int64_t arcs);
  // Empties the graph (no nodes, flowTotal 0) and keeps its memory.
  void reset();

  // Amount every cut pays plus the flow pushed so far.
  float flowTotal = 0.0f;

  // ---- inspection -------------------------------------------------------------
  std::int32_t nodeCount() const { return nodeCount_; }
  std::int32_t arcCount() const { return arcCount_; }
  std::int64_t nodeCapacity() const { return nodeCapacity_; }
  std::int64_t arcCapacity() const { return arcCapacity_; }
  float terminalResidualOf(NodeId node) const;
  // Out-list of a node, newest arc first: firstOutArc, then nextOutArc until
  // noArc.
  ArcId firstOutArc(NodeId node) const;
  ArcId nextOutArc(ArcId arc) const;
  NodeId arcTarget(ArcId arc) const;
  float arcResidual(ArcId arc) const;
  static ArcId reverseArc(ArcId arc) { return arc ^ 1; }
  // After maxflow: the arc to the node's parent in its search tree,
  // terminalLink for a tree root, noArc for a free node.
  ArcId parentArcOf(NodeId node) const;
  // Memory of one node and one arc record.
  static std::int32_t bytesPerNode();
  static std::int32_t bytesPerArc();

 private:
  struct Node;
  struct Arc;
  friend struct detail::FlowAccess;
  friend class detail::FlowSearch;
  friend class detail::TermWriter;

  ErrorHandler errorHandler_;
  ChunkCache* chunkCache_;
  Node* nodes_ = nullptr;
  Arc* arcs_ = nullptr;
  std::int32_t nodeCount_ = 0;
  std::int32_t arcCount_ = 0;
  std::int64_t nodeCapacity_ = 0;
  std::int64_t arcCapacity_ = 0;
  // Orphans made by the push in progress, the latest last (they are adopted
  // latest first), and the orphans that adoptions produce, first in first
  // out (a ring).
  NodeId* pushOrphans_ = nullptr;
  std::int64_t pushOrphanCount_ = 0;
  std::int64_t pushOrphanCapacity_ = 0;
  NodeId* adoptionOrphans_ = nullptr;
  std::int64_t adoptionOrphanFirst_ = 0;
  std::int64_t adoptionOrphanCount_ = 0;
  std::int64_t adoptionOrphanCapacity_ = 0;
  // The two active queues (first and last node, -1 when empty).
  NodeId currentFirst_ = -1, currentLast_ = -1;
  NodeId nextFirst_ = -1, nextLast_ = -1;
  std::int32_t timeCounter_ = 0;
};

}  // namespace ebq

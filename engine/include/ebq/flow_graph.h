// Directed flow network with two implicit terminals, the source and the
// sink, and its max-flow solver.
//
// Handles. Nodes and arcs are named by 32-bit handles (NodeId, ArcId): nodes
// are numbered 0, 1, 2, ... in the order addNode makes them, arcs in the
// order addEdge makes them. An edge is a pair of opposite arcs, each with its
// own capacity: arcs 2k and 2k + 1, so reverseArc(a) is a ^ 1. A node's
// out-list holds the arc added last first. The records behind the handles
// belong to the engine (24 bytes a node, 12 an arc); their layout is not
// part of this interface.
//
// Terminal residual. Every node carries one signed number: > 0 is residual
// capacity from the source to the node, < 0 (by its magnitude) residual
// capacity from the node to the sink, 0 none.
//
// flowTotal. For every split of the nodes into a source side S and a sink
// side T, the cost of the split under everything that was added (the sink
// amounts of the nodes in S, the source amounts of the nodes in T, the
// capacities of the arcs from S to T) equals flowTotal plus the residual
// cost of the split (the same three sums over what is left). The
// terminal-weight operations move into flowTotal what every cut pays anyway;
// maxflow adds the flow it pushes. After maxflow, flowTotal is therefore the
// cost of a minimum cut.
//
// Node states during and after maxflow, as parentArcOf reports them:
//   free       (noArc): in neither search tree;
//   root       (terminalLink): attached to its terminal, in the source tree
//              with terminal residual > 0 or in the sink tree with < 0;
//   tree node  (an arc of its own out-list, toward its parent): in the source
//              tree the reverse of that arc has residual (flow can come down
//              from the parent), in the sink tree the arc itself has
//              (flow can go on toward the parent); every parent chain ends
//              at a root of the node's own tree;
//   orphan     a tree node that a push has cut off; it exists only inside
//              maxflow, between a push and the adoption that follows it.
// An arc or terminal counts as usable whenever its residual is neither
// exactly 0 nor NaN (so a negative residual counts as usable).
//
// maxflow grows a source tree and a sink tree over usable arcs, takes active
// nodes first in first out, pushes the bottleneck along each path where the
// trees meet, and repairs the trees by adopting orphans into their own tree
// or freeing them. The trees survive from one augmentation to the next, and
// distances are cached with time stamps.
//   Cost: each augmentation takes time linear in its path plus the repair of
//   the orphans it made; the search ends when no active node is left. With
//   integer capacities every augmentation pushes at least 1, so there are at
//   most |C| of them (|C| the cost of a minimum cut), and the whole search
//   is O(n^2 m |C|) at worst for n nodes and m arcs; no bound holds for
//   capacities in general. On image grids the search grows about linearly
//   with the number of nodes. Memory: nothing beyond the records but the
//   orphan lists (4 bytes an orphan at their peak), kept for the next call.
//
// segmentOf(node) after maxflow: 0 exactly for the nodes that the source
// reaches over usable residuals, which are the nodes of the source tree
// (the source side of the minimum cut that is smallest on the source side);
// 1 for every other node, free nodes included.
//
// Built with EBQ_CHECK_INVARIANTS (the sanitizer and fuzz presets), maxflow
// checks these states, the queues and the out-lists at the end of its search
// and every 1024th augmentation (every node-count-th on larger graphs), and
// aborts with a message naming a broken invariant; the check only reads.
//
// All capacities and flows are single precision; every operation except
// maxflow, addEdges (linear in its count), reserve and the growth of the
// record arrays runs in constant time.
// The only failure is memory exhaustion (also a graph of more than
// 2^31 - 1 nodes or arcs): the ErrorHandler receives kFlowNotEnoughMemory
// ("Not enough memory!"), and if it returns (or there is none) the process
// ends with exit status 1. If the handler throws, the graph can only be
// reset or destroyed.
#pragma once

#include <cstdint>

#include "ebq/types.h"

namespace ebq {

class ChunkCache;

namespace detail {
struct FlowRecords;
struct FlowInvariants;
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
  // count new nodes, node first + k with addTerminalWeights(first + k,
  // source[k], sink[k]) applied: the records and flowTotal of addNodes(count)
  // and those calls, each record written once.
  NodeId addNodes(std::int32_t count, const float* source, const float* sink);

  // Arc from -> to with `capacity` and arc to -> from with `reverseCapacity`,
  // each put at the head of its node's out-list. Nothing is checked.
  void addEdge(NodeId from, NodeId to, float capacity, float reverseCapacity);

  // One edge for addEdges: the arguments of one addEdge call.
  struct Edge {
    NodeId from;
    NodeId to;
    float capacity;
    float reverseCapacity;
  };
  // addEdge(e.from, e.to, e.capacity, e.reverseCapacity) for each of the
  // `count` edges in order (count >= 0), giving the same records, with room
  // made once and no call per edge. Nothing is checked.
  void addEdges(const Edge* edges, std::int64_t count);

  // Adds capacity source -> node and node -> sink (either may be negative):
  // the existing residual goes back to its side, the smaller amount goes to
  // flowTotal and the difference stays on the node.
  void addTerminalWeights(NodeId node, float sourceCapacity, float sinkCapacity);

  // For a node whose terminal residual is still 0: overwrites, never merges.
  void setTerminalWeights(NodeId node, float sourceCapacity, float sinkCapacity);

  // Computes a maximum flow, adds it to flowTotal and returns flowTotal.
  // O(n^2 m |C|) at worst with integer capacities, about linear in n on
  // image grids (see the top of this header).
  float maxflow();

  // An optional check that maxflow makes every 65,536 steps of its search (a
  // step: a node taken from the active queue, or an orphan adopted), on the
  // thread that runs maxflow. When it answers true, maxflow returns at once
  // with a valid flow that need not be maximal yet, and interrupted() is
  // true until the next maxflow; segmentOf means nothing then. A later
  // maxflow goes on from that flow to a maximum one (its last bits may differ
  // from those of a run without the interruption). The check changes no value
  // that maxflow computes. Null (the default): no check.
  using InterruptCheck = bool (*)(void* context);
  void setInterruptCheck(InterruptCheck check, void* context);
  bool interrupted() const { return interrupted_; }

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
  friend struct detail::FlowRecords;
  friend struct detail::FlowInvariants;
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
  InterruptCheck interruptCheck_ = nullptr;
  void* interruptContext_ = nullptr;
  bool interrupted_ = false;
};

}  // namespace ebq

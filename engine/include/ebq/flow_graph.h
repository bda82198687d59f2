// Directed flow network with two implicit terminals and a max-flow solver.
//
// Nodes carry one signed terminal residual each: > 0 is residual capacity
// from the source to the node, < 0 (by its magnitude) residual capacity from
// the node to the sink. Edges are pairs of opposite arcs, each with its own
// capacity, taken together from the arc pool so that they are adjacent.
// Out-lists hold the arc added last first.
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
// Node states during the search, by parentArc:
//   none        free, in neither tree;
//   rootMark    a root, attached directly to its terminal;
//   an arc      a tree node; the arc leads to its parent;
//   orphanMark  cut off by a push, waiting for adoption.
//
// segmentOf(node) after maxflow: 0 exactly for the nodes reachable from the
// source over non-zero residuals (the source side of the minimum cut that is
// smallest on the source side); 1 for every other node, free nodes included.
//
// All capacities and flows are single precision; every operation except
// maxflow runs in constant time. The only failure is exhaustion of a pool,
// reported through the ErrorHandler (see chunk_pool.h); if the handler
// throws, the graph can only be destroyed.
#pragma once

#include <cstdint>

#include "ebq/chunk_pool.h"
#include "ebq/types.h"

namespace ebq {

struct FlowArc;

struct FlowNode {
  FlowArc* firstArc;        // newest arc leaving this node
  FlowArc* parentArc;       // none, rootMark, orphanMark or the arc to the parent
  FlowNode* queueLink;      // next in its active queue; last links to itself
  std::int32_t timeStamp;   // clock value at which distance was confirmed
  std::int32_t distance;    // links to the terminal, terminal link included
  std::int16_t inSinkTree;  // 0 source tree, 1 sink tree (when in a tree)
  float terminalResidual;
};

struct FlowArc {
  FlowNode* target;
  FlowArc* nextOut;
  FlowArc* reverseArc;
  float residual;
};

struct OrphanEntry {
  FlowNode* orphanNode;
  OrphanEntry* nextEntry;
};

// Reserved parentArc values that no arc can have.
inline FlowArc* rootMark() { return reinterpret_cast<FlowArc*>(std::uintptr_t{1}); }
inline FlowArc* orphanMark() { return reinterpret_cast<FlowArc*>(std::uintptr_t{2}); }

class FlowGraph {
 public:
  // A distance at or above this counts as "no path" during adoption.
  static constexpr std::int32_t noPathDistance = 1000000000;
  static constexpr std::int32_t nodesPerChunk = 512;
  static constexpr std::int32_t arcsPerChunk = 512;
  static constexpr std::int32_t orphanEntriesPerChunk = 128;

  // With a cache, chunk memory is taken from and given back to it (see
  // ChunkCache); the cache must outlive the graph.
  explicit FlowGraph(ErrorHandler errorHandler, ChunkCache* chunkCache = nullptr);
  FlowGraph(const FlowGraph&) = delete;
  FlowGraph& operator=(const FlowGraph&) = delete;
  ~FlowGraph() = default;

  // A new node with no arcs and no terminal capacity.
  FlowNode* addNode() {
    FlowNode* n = nodePool.allocate(1);
    n->firstArc = nullptr;
    n->parentArc = nullptr;
    n->queueLink = nullptr;
    n->timeStamp = 0;
    n->distance = 0;
    n->inSinkTree = 0;
    n->terminalResidual = 0.0f;
    return n;
  }

  // Arc from -> to with `capacity` and arc to -> from with `reverseCapacity`,
  // each put at the head of its node's out-list. Nothing is checked.
  void addEdge(FlowNode* from, FlowNode* to, float capacity, float reverseCapacity) {
    FlowArc* a = arcPool.allocate(2);
    FlowArc* b = a + 1;
    a->target = to;
    a->nextOut = from->firstArc;
    a->reverseArc = b;
    a->residual = capacity;
    from->firstArc = a;
    b->target = from;
    b->nextOut = to->firstArc;
    b->reverseArc = a;
    b->residual = reverseCapacity;
    to->firstArc = b;
  }

  // Adds capacity source -> node and node -> sink (either may be negative):
  // the existing residual goes back to its side, the smaller amount goes to
  // flowTotal and the difference stays on the node.
  void addTerminalWeights(FlowNode* node, float sourceCapacity, float sinkCapacity) {
    const float r = node->terminalResidual;
    if (r > 0.0f)
      sourceCapacity += r;
    else
      sinkCapacity += 0.0f - r;
    flowTotal += (sinkCapacity > sourceCapacity) ? sourceCapacity : sinkCapacity;
    node->terminalResidual = sourceCapacity - sinkCapacity;
  }

  // For a node whose terminal residual is still 0: overwrites, never merges.
  void setTerminalWeights(FlowNode* node, float sourceCapacity, float sinkCapacity) {
    flowTotal += (sourceCapacity < sinkCapacity) ? sourceCapacity : sinkCapacity;
    node->terminalResidual = sourceCapacity - sinkCapacity;
  }

  // Computes a maximum flow, adds it to flowTotal and returns flowTotal.
  float maxflow();

  // 0: source side of the minimum cut; 1: sink side (free nodes included).
  std::int32_t segmentOf(const FlowNode* node) const {
    return (node->parentArc == nullptr || node->inSinkTree != 0) ? 1 : 0;
  }

  // Amount every cut pays plus the flow pushed so far.
  float flowTotal = 0.0f;

 private:
  struct Queue {
    FlowNode* first;
    FlowNode* last;
  };

  void resetSearch();
  void enqueueActive(FlowNode* node);
  FlowNode* takeActive();
  template <bool kSinkTree>
  FlowArc* growTree(FlowNode* node);
  void pushAlongPath(FlowArc* middleArc);
  void runOrphanPhase();
  void adoptSourceOrphan(FlowNode* node);
  void adoptSinkOrphan(FlowNode* node);
  template <bool kSinkTree>
  void adoptOrphan(FlowNode* node);
  void pushOrphanFront(FlowNode* node);
  void appendOrphan(FlowNode* node);

  ChunkPool<FlowNode> nodePool;
  ChunkPool<FlowArc> arcPool;
  RecyclePool<OrphanEntry>* orphanEntryPool = nullptr;  // only while maxflow runs
  ErrorHandler errorHandler;
  ChunkCache* chunkCache;
  Queue currentQueue{nullptr, nullptr};
  Queue nextQueue{nullptr, nullptr};
  OrphanEntry* orphanHead = nullptr;
  OrphanEntry* orphanTail = nullptr;
  std::int32_t timeCounter = 0;
};

}  // namespace ebq

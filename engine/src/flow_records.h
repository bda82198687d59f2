// The records behind FlowGraph's handles, and the operations that build a
// network, inline for the engine's own inner loops (the public members in
// flow_graph.cpp and move_energy.cpp call these).
//
// A node is 24 bytes and an arc 12: 32-bit indices instead of pointers, the
// reverse arc implicit (arc ^ 1), the tree flag in the top bit of the
// out-list head, and the terminal residual beside the fields the tree growth
// reads. Node indices and arc indices are below 2^31 - 1, which leaves
// 0x7FFFFFFF free as the "no arc" value of the 31-bit out-list head.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ebq/flow_graph.h"
#include "ebq/move_energy.h"

// Inlining asked for where the compiler's own estimate stops short: the
// term operations inside the move builders' per-entry loops.
#if defined(__GNUC__) || defined(__clang__)
#define EBQ_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define EBQ_ALWAYS_INLINE __forceinline
#else
#define EBQ_ALWAYS_INLINE inline
#endif

namespace ebq {

struct FlowGraph::Node {
  std::uint32_t headAndTree;  // bits 0-30: newest out-arc (kNoHead: none); bit 31: in the sink tree
  ArcId parent;               // kFree, kRoot, kOrphan or the arc to the parent
  std::int32_t timeStamp;     // clock value at which distance was confirmed
  std::int32_t distance;      // links to the terminal, terminal link included
  float terminalResidual;
  NodeId queueLink;  // next in its active queue; the last links to itself; -1 when not queued
};

struct FlowGraph::Arc {
  NodeId target;
  ArcId nextOut;  // next arc of the same out-list, or noArc
  float residual;
};

namespace detail {

// True when a residual offers no capacity: exactly 0, or NaN. A NaN residual
// comes only from NaN costs or from infinite ones (given, or overflowing in
// single precision), e.g. inf - inf in a push. Counted as usable, it would be
// pushed as a NaN bottleneck that saturates nothing, and the search would
// repeat the same path forever. For every other value this is the same as
// testing for exactly 0, so results on finite networks do not change.
inline bool exhausted(float residual) { return !(std::fabs(residual) > 0.0f); }

// The terminal residual (source minus sink) that adding sourceCapacity and
// sinkCapacity to a node leaves, as FlowRecords::addTerminalWeights forms it
// (the smaller amount, which every cut pays, is not kept). Both sums are
// formed and one kept: the sign of a residual follows no pattern, and a
// branch on it would be mispredicted about every other time.
EBQ_ALWAYS_INLINE void addTerminalResidual(float& residual, float sourceCapacity,
                                           float sinkCapacity) {
  const float r = residual;
  const float withSource = sourceCapacity + r;
  const float withSink = sinkCapacity + (0.0f - r);
  const bool toSource = r > 0.0f;
  sourceCapacity = toSource ? withSource : sourceCapacity;
  sinkCapacity = toSource ? sinkCapacity : withSink;
  residual = sourceCapacity - sinkCapacity;
}

// allocateBytes for the flow network's arrays; a test's allocation hook sees
// them as AllocationKind::flowNetwork.
void* allocateFlowBytes(std::size_t n) noexcept;
// The flow network's arrays grown to n bytes, their contents kept, as
// std::realloc grows them (the C library can move a large block by its
// pages instead of copying it, and the old block is not resident beside the
// new one); null on failure, the old block then unchanged. For memory from
// allocateFlowBytes (or null); seen by the allocation hook as allocateFlowBytes.
void* reallocateFlowBytes(void* p, std::size_t n) noexcept;

// The engine's own access to a FlowGraph's records (a friend of the graph):
// the constants of their layout and the operations that build a network,
// inline for the move builders and the search.
struct FlowRecords {
  using Node = FlowGraph::Node;
  using Arc = FlowGraph::Arc;
  using NodeId = FlowGraph::NodeId;
  using ArcId = FlowGraph::ArcId;

  static constexpr std::uint32_t kTreeBit = 0x80000000u;
  static constexpr std::uint32_t kHeadMask = 0x7FFFFFFFu;
  static constexpr std::uint32_t kNoHead = 0x7FFFFFFFu;
  // parent values that are no arc
  static constexpr ArcId kFree = -1;
  static constexpr ArcId kRoot = -2;
  static constexpr ArcId kOrphan = -3;

  static ArcId headOf(const Node& n) {
    const std::uint32_t head = n.headAndTree & kHeadMask;
    return head == kNoHead ? FlowGraph::noArc : static_cast<ArcId>(head);
  }
  static bool inSinkTree(const Node& n) { return (n.headAndTree & kTreeBit) != 0; }
  static void setSinkTree(Node& n, bool sink) {
    n.headAndTree = (n.headAndTree & kHeadMask) | (sink ? kTreeBit : 0u);
  }

  // The records as they stand, for reading a network while it is built.
  static const Node* nodesOf(const FlowGraph& g) { return g.nodes_; }
  static const Arc* arcsOf(const FlowGraph& g) { return g.arcs_; }

  // Calls the handler with the memory message; ends the process if it returns.
  [[noreturn]] static void outOfMemory(const FlowGraph& g) {
    if (g.errorHandler_ != nullptr) g.errorHandler_(kFlowNotEnoughMemory);
    std::exit(1);
  }
  static void growNodes(FlowGraph& g, std::int64_t needed);
  static void growArcs(FlowGraph& g, std::int64_t needed);

  static NodeId addNodes(FlowGraph& g, std::int32_t count) {
    const std::int64_t total = static_cast<std::int64_t>(g.nodeCount_) + count;
    if (total > g.nodeCapacity_) growNodes(g, total);
    const NodeId first = g.nodeCount_;
    Node* n = g.nodes_ + first;
    for (std::int32_t k = 0; k < count; ++k) n[k] = Node{kNoHead, kFree, 0, 0, 0.0f, -1};
    g.nodeCount_ = static_cast<std::int32_t>(total);
    return first;
  }

  // count more nodes whose records the caller writes in full before
  // anything reads them (TermWriter::firstTerminal).
  static NodeId addUnwrittenNodes(FlowGraph& g, std::int32_t count) {
    const std::int64_t total = static_cast<std::int64_t>(g.nodeCount_) + count;
    if (total > g.nodeCapacity_) growNodes(g, total);
    const NodeId first = g.nodeCount_;
    g.nodeCount_ = static_cast<std::int32_t>(total);
    return first;
  }
  // The arc count of a network written in pieces: every slot below `count`
  // is written or unused (in no out-list).
  static void setArcCount(FlowGraph& g, std::int32_t count) { g.arcCount_ = count; }

  static void addEdge(FlowGraph& g, NodeId from, NodeId to, float capacity, float reverseCapacity) {
    const std::int64_t total = static_cast<std::int64_t>(g.arcCount_) + 2;
    if (total > g.arcCapacity_) growArcs(g, total);
    const ArcId a = g.arcCount_;
    const ArcId b = a + 1;
    Node& f = g.nodes_[from];
    Node& t = g.nodes_[to];
    g.arcs_[a] = Arc{to, headOf(f), capacity};
    f.headAndTree = (f.headAndTree & kTreeBit) | static_cast<std::uint32_t>(a);
    g.arcs_[b] = Arc{from, headOf(t), reverseCapacity};
    t.headAndTree = (t.headAndTree & kTreeBit) | static_cast<std::uint32_t>(b);
    g.arcCount_ = static_cast<std::int32_t>(total);
  }

  static void addTerminalWeights(FlowGraph& g, NodeId node, float sourceCapacity,
                                 float sinkCapacity) {
    Node& n = g.nodes_[node];
    const float r = n.terminalResidual;
    if (r > 0.0f)
      sourceCapacity += r;
    else
      sinkCapacity += 0.0f - r;
    g.flowTotal += (sinkCapacity > sourceCapacity) ? sourceCapacity : sinkCapacity;
    n.terminalResidual = sourceCapacity - sinkCapacity;
  }

  static std::int32_t segmentOf(const FlowGraph& g, NodeId node) {
    const Node& n = g.nodes_[node];
    return (n.parent == kFree || inSinkTree(n)) ? 1 : 0;
  }

  // MoveEnergy's pair term (see move_energy.h).
  static float nonNegative(float c) { return c < 0.0f ? 0.0f : c; }
  static void addPairTerm(MoveEnergy& e, NodeId x, NodeId y, float e00, float e01, float e10,
                          float e11) {
    addTerminalWeights(e, x, e11, e00);
    const float p = e01 - e00;
    const float q = e10 - e11;
    if (p < 0.0f) {
      addTerminalWeights(e, x, 0.0f, p);
      addTerminalWeights(e, y, 0.0f, -p);
      addEdge(e, x, y, 0.0f, nonNegative(p + q));
    } else if (q < 0.0f) {
      addTerminalWeights(e, x, 0.0f, -q);
      addTerminalWeights(e, y, 0.0f, q);
      addEdge(e, x, y, nonNegative(p + q), 0.0f);
    } else {
      addEdge(e, x, y, p, q);
    }
  }
};

// Writes a move's terms into a network from locals: the record arrays and
// the arc count are held here instead of being read back from the graph
// after every store, and one node at a time (the "open" node x, the larger
// site of every pair its entries build) keeps its terminal residual and
// out-list head in registers until it is closed. Every record ends with the
// same bits, in the same order of operations, as through FlowRecords.
// Terminal terms leave flowTotal alone: a move reads only the cut of its
// network, never its total, and leaving the total out takes a chain of
// dependent additions out of the builders' loops; the residuals, and so
// every cut, are the same bits either way.
//
// A network can also be written in pieces on several threads, each piece
// by its own writer with its own nodes and its own slots of the arc array
// (see the second constructor). An edge to a node of another piece is a
// "cross" edge: its writer adds the open node's terms and both arcs but
// leaves the other node's terminal term to that node's piece and its arc
// unlinked, for linkCrossArc once every piece is written.
class TermWriter {
 public:
  using NodeId = FlowGraph::NodeId;
  using ArcId = FlowGraph::ArcId;
  using Node = FlowGraph::Node;
  using Arc = FlowGraph::Arc;

  // A writer of the whole network: arcs from the graph's count on, growing
  // the arc array when needed; the count goes back to the graph at the end.
  explicit TermWriter(FlowGraph& g)
      : g_(g),
        nodes_(g.nodes_),
        arcs_(g.arcs_),
        arcCount_(g.arcCount_),
        arcLimit_(g.arcCapacity_),
        wholeNetwork_(true) {}
  // A writer of one piece: its arcs take the slots firstArc, firstArc + 1,
  // ... below arcLimit (allocated beforehand; the arc count is the caller's
  // to set). Cross edges are noted in `crossArcs` as (node, arc) pairs.
  TermWriter(FlowGraph& g, ArcId firstArc, std::int64_t arcLimit, std::int32_t* crossArcs)
      : g_(g),
        nodes_(g.nodes_),
        arcs_(g.arcs_),
        arcCount_(firstArc),
        arcLimit_(arcLimit),
        wholeNetwork_(false),
        crossArcs_(crossArcs) {}
  TermWriter(const TermWriter&) = delete;
  TermWriter& operator=(const TermWriter&) = delete;
  ~TermWriter() {
    if (wholeNetwork_) g_.arcCount_ = arcCount_;
  }

  // Cross edges noted so far.
  std::int32_t crossArcCount() const { return crossCount_; }

  // The first term of a node whose record is not yet written: the whole
  // record, with the terminal residual a fresh node gets from
  // FlowRecords::addTerminalWeights(node, sourceCapacity, sinkCapacity).
  EBQ_ALWAYS_INLINE void firstTerminal(NodeId node, float sourceCapacity, float sinkCapacity) {
    float residual = 0.0f;
    addResidual(residual, sourceCapacity, sinkCapacity);
    nodes_[node] = Node{FlowRecords::kNoHead, FlowRecords::kFree, 0, 0, residual, -1};
  }

  // A terminal term of a node that is not open.
  EBQ_ALWAYS_INLINE void terminal(NodeId node, float sourceCapacity, float sinkCapacity) {
    addResidual(nodes_[node].terminalResidual, sourceCapacity, sinkCapacity);
  }

  void open(NodeId x) {
    x_ = x;
    xResidual_ = nodes_[x].terminalResidual;
    xHead_ = nodes_[x].headAndTree;
  }
  void close() {
    nodes_[x_].terminalResidual = xResidual_;
    nodes_[x_].headAndTree = xHead_;
  }
  EBQ_ALWAYS_INLINE void terminalOfOpen(float sourceCapacity, float sinkCapacity) {
    addResidual(xResidual_, sourceCapacity, sinkCapacity);
  }

  // FlowRecords::addPairTerm for the open node x and another node y; with
  // kCross, y belongs to another piece.
  template <bool kCross = false>
  EBQ_ALWAYS_INLINE void pairTerm(NodeId y, float e00, float e01, float e10, float e11) {
    terminalOfOpen(e11, e00);
    const float p = e01 - e00;
    const float q = e10 - e11;
    if (p < 0.0f) {
      terminalOfOpen(0.0f, p);
      if (!kCross) terminal(y, 0.0f, -p);
      edge<kCross>(y, 0.0f, FlowRecords::nonNegative(p + q));
    } else if (q < 0.0f) {
      terminalOfOpen(0.0f, -q);
      if (!kCross) terminal(y, 0.0f, q);
      edge<kCross>(y, FlowRecords::nonNegative(p + q), 0.0f);
    } else {
      edge<kCross>(y, p, q);
    }
  }

  // The terminal term that addPairTerm(x, y, ...) gives y, for the piece of
  // y when x belongs to another piece.
  EBQ_ALWAYS_INLINE void crossTerminal(NodeId y, float e00, float e01, float e10, float e11) {
    const float p = e01 - e00;
    const float q = e10 - e11;
    if (p < 0.0f)
      terminal(y, 0.0f, -p);
    else if (q < 0.0f)
      terminal(y, 0.0f, q);
  }

  // Puts a cross edge's arc at the end of its node's out-list: it is the
  // node's oldest arc, made before any other piece touched the node.
  static void linkCrossArc(FlowGraph& g, NodeId node, ArcId arc) {
    Node& n = g.nodes_[node];
    g.arcs_[arc].nextOut = FlowGraph::noArc;
    ArcId a = FlowRecords::headOf(n);
    if (a == FlowGraph::noArc) {
      n.headAndTree = (n.headAndTree & FlowRecords::kTreeBit) | static_cast<std::uint32_t>(arc);
      return;
    }
    while (g.arcs_[a].nextOut != FlowGraph::noArc) a = g.arcs_[a].nextOut;
    g.arcs_[a].nextOut = arc;
  }

 private:
  EBQ_ALWAYS_INLINE static void addResidual(float& residual, float sourceCapacity,
                                            float sinkCapacity) {
    addTerminalResidual(residual, sourceCapacity, sinkCapacity);
  }

  void grow() {
    // A piece's slots were counted beforehand; running out of them would be
    // an error in that count, reported like exhaustion, not a race on the
    // array.
    if (!wholeNetwork_) FlowRecords::outOfMemory(g_);
    g_.arcCount_ = arcCount_;
    FlowRecords::growArcs(g_, static_cast<std::int64_t>(arcCount_) + 2);
    arcs_ = g_.arcs_;
    arcLimit_ = g_.arcCapacity_;
  }

  // FlowRecords::addEdge from the open node x to y (for a cross edge, y's
  // arc is left out of y's list and noted).
  template <bool kCross>
  EBQ_ALWAYS_INLINE void edge(NodeId y, float capacity, float reverseCapacity) {
    using A = FlowRecords;
    if (static_cast<std::int64_t>(arcCount_) + 2 > arcLimit_) grow();
    const ArcId a = arcCount_;
    const std::uint32_t xHead = xHead_ & A::kHeadMask;
    arcs_[a] = Arc{y, xHead == A::kNoHead ? FlowGraph::noArc : static_cast<ArcId>(xHead), capacity};
    xHead_ = (xHead_ & A::kTreeBit) | static_cast<std::uint32_t>(a);
    if (kCross) {
      arcs_[a + 1] = Arc{x_, FlowGraph::noArc, reverseCapacity};
      crossArcs_[2 * crossCount_] = y;
      crossArcs_[2 * crossCount_ + 1] = a + 1;
      ++crossCount_;
    } else {
      Node& t = nodes_[y];
      arcs_[a + 1] = Arc{x_, A::headOf(t), reverseCapacity};
      t.headAndTree = (t.headAndTree & A::kTreeBit) | static_cast<std::uint32_t>(a + 1);
    }
    arcCount_ = a + 2;
  }

  FlowGraph& g_;
  Node* nodes_;
  Arc* arcs_;
  std::int32_t arcCount_;
  std::int64_t arcLimit_;
  bool wholeNetwork_;
  std::int32_t* crossArcs_ = nullptr;
  std::int32_t crossCount_ = 0;
  NodeId x_ = -1;
  float xResidual_ = 0.0f;
  std::uint32_t xHead_ = 0;
};

}  // namespace detail
}  // namespace ebq

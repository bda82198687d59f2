#include "ebq/flow_graph.h"

#include "chunk_pool.h"
#include "flow_invariants.h"
#include "flow_records.h"

namespace ebq {

using detail::exhausted;
using detail::FlowRecords;
using Node = FlowRecords::Node;
using Arc = FlowRecords::Arc;

static_assert(sizeof(Node) == 24, "a node record is 24 bytes");
static_assert(sizeof(Arc) == 12, "an arc record is 12 bytes");

namespace {

// An array of `capacity` items taken from the cache slot (or none).
template <class T>
void borrow(ChunkCache* cache, KeptArraySlot slot, T*& items, std::int64_t& capacity) {
  if (cache == nullptr) return;
  const ChunkCache::KeptArray kept = cache->borrowArray(slot);
  items = static_cast<T*>(kept.memory);
  capacity = static_cast<std::int64_t>(kept.bytes / sizeof(T));
}

template <class T>
void giveBack(ChunkCache* cache, KeptArraySlot slot, T*& items, std::int64_t& capacity) {
  if (cache != nullptr && items != nullptr)
    cache->keepArray(slot, items, static_cast<std::size_t>(capacity) * sizeof(T));
  else
    releaseBytes(items);
  items = nullptr;
  capacity = 0;
}

}  // namespace

// Grows an array to hold at least `needed` items (at most `limit`), keeping
// its items: at least doubling, so that a graph built without reserve moves
// each item a bounded number of times. On failure the array is unchanged
// and the graph's handler is called.
template <class T>
static void growArray(const FlowGraph& g, T*& items, std::int64_t& capacity, std::int64_t needed,
                      std::int64_t limit) {
  if (needed > limit) FlowRecords::outOfMemory(g);
  std::int64_t size = capacity * 2;
  if (size < needed) size = needed;
  if (size < 64) size = 64;
  if (size > limit) size = limit;
  T* grown = static_cast<T*>(
      detail::reallocateFlowBytes(items, static_cast<std::size_t>(size) * sizeof(T)));
  if (grown == nullptr) FlowRecords::outOfMemory(g);
  items = grown;
  capacity = size;
}

void FlowRecords::growNodes(FlowGraph& g, std::int64_t needed) {
  growArray(g, g.nodes_, g.nodeCapacity_, needed, FlowGraph::maxNodes);
}

void FlowRecords::growArcs(FlowGraph& g, std::int64_t needed) {
  growArray(g, g.arcs_, g.arcCapacity_, needed, FlowGraph::maxArcs);
}

FlowGraph::FlowGraph(ErrorHandler handler, ChunkCache* cache)
    : errorHandler_(handler), chunkCache_(cache) {
  borrow(cache, KeptArraySlot::flowNodes, nodes_, nodeCapacity_);
  borrow(cache, KeptArraySlot::flowArcs, arcs_, arcCapacity_);
  borrow(cache, KeptArraySlot::flowPushOrphans, pushOrphans_, pushOrphanCapacity_);
  borrow(cache, KeptArraySlot::flowAdoptionOrphans, adoptionOrphans_, adoptionOrphanCapacity_);
}

FlowGraph::~FlowGraph() {
  giveBack(chunkCache_, KeptArraySlot::flowNodes, nodes_, nodeCapacity_);
  giveBack(chunkCache_, KeptArraySlot::flowArcs, arcs_, arcCapacity_);
  giveBack(chunkCache_, KeptArraySlot::flowPushOrphans, pushOrphans_, pushOrphanCapacity_);
  giveBack(chunkCache_, KeptArraySlot::flowAdoptionOrphans, adoptionOrphans_,
           adoptionOrphanCapacity_);
}

FlowGraph::NodeId FlowGraph::addNode() { return FlowRecords::addNodes(*this, 1); }

FlowGraph::NodeId FlowGraph::addNodes(std::int32_t count) {
  return FlowRecords::addNodes(*this, count);
}

FlowGraph::NodeId FlowGraph::addNodes(std::int32_t count, const float* source,
                                     const float* sink) {
  const NodeId first = FlowRecords::addUnwrittenNodes(*this, count);
  for (std::int32_t k = 0; k < count; ++k) {
    nodes_[first + k] = Node{FlowRecords::kNoHead, FlowRecords::kFree, 0, 0, 0.0f, -1};
    FlowRecords::addTerminalWeights(*this, first + k, source[k], sink[k]);
  }
  return first;
}

void FlowGraph::addEdge(NodeId from, NodeId to, float capacity, float reverseCapacity) {
  FlowRecords::addEdge(*this, from, to, capacity, reverseCapacity);
}

void FlowGraph::addEdges(const Edge* edges, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t total = static_cast<std::int64_t>(arcCount_) + 2 * count;
  if (total > arcCapacity_) FlowRecords::growArcs(*this, total);
  // FlowRecords::addEdge with the arrays and the arc count in locals. The
  // two ends are read and written in the order addEdge takes them, so an
  // edge from a node to itself links as it does there.
  Node* const nodes = nodes_;
  Arc* const arcs = arcs_;
  ArcId a = arcCount_;
  for (std::int64_t k = 0; k < count; ++k, a += 2) {
    const Edge e = edges[k];
    Node& f = nodes[e.from];
    arcs[a] = Arc{e.to, FlowRecords::headOf(f), e.capacity};
    f.headAndTree = (f.headAndTree & FlowRecords::kTreeBit) | static_cast<std::uint32_t>(a);
    Node& t = nodes[e.to];
    arcs[a + 1] = Arc{e.from, FlowRecords::headOf(t), e.reverseCapacity};
    t.headAndTree = (t.headAndTree & FlowRecords::kTreeBit) | static_cast<std::uint32_t>(a + 1);
  }
  arcCount_ = static_cast<std::int32_t>(total);
}

void FlowGraph::addTerminalWeights(NodeId node, float sourceCapacity, float sinkCapacity) {
  FlowRecords::addTerminalWeights(*this, node, sourceCapacity, sinkCapacity);
}

void FlowGraph::setTerminalWeights(NodeId node, float sourceCapacity, float sinkCapacity) {
  flowTotal += (sourceCapacity < sinkCapacity) ? sourceCapacity : sinkCapacity;
  nodes_[node].terminalResidual = sourceCapacity - sinkCapacity;
}

std::int32_t FlowGraph::segmentOf(NodeId node) const { return FlowRecords::segmentOf(*this, node); }

void FlowGraph::setInterruptCheck(InterruptCheck check, void* context) {
  interruptCheck_ = check;
  interruptContext_ = context;
}

void FlowGraph::reserve(std::int64_t nodes, std::int64_t arcs) {
  if (nodes > nodeCapacity_) FlowRecords::growNodes(*this, nodes);
  if (arcs > arcCapacity_) FlowRecords::growArcs(*this, arcs);
}

void FlowGraph::reset() {
  nodeCount_ = 0;
  arcCount_ = 0;
  flowTotal = 0.0f;
  pushOrphanCount_ = 0;
  adoptionOrphanFirst_ = adoptionOrphanCount_ = 0;
  currentFirst_ = currentLast_ = nextFirst_ = nextLast_ = -1;
  timeCounter_ = 0;
}

float FlowGraph::terminalResidualOf(NodeId node) const { return nodes_[node].terminalResidual; }

FlowGraph::ArcId FlowGraph::firstOutArc(NodeId node) const {
  return FlowRecords::headOf(nodes_[node]);
}

FlowGraph::ArcId FlowGraph::nextOutArc(ArcId arc) const { return arcs_[arc].nextOut; }

FlowGraph::NodeId FlowGraph::arcTarget(ArcId arc) const { return arcs_[arc].target; }

float FlowGraph::arcResidual(ArcId arc) const { return arcs_[arc].residual; }

FlowGraph::ArcId FlowGraph::parentArcOf(NodeId node) const {
  const ArcId p = nodes_[node].parent;
  if (p == FlowRecords::kRoot) return terminalLink;
  return p < 0 ? noArc : p;
}

std::int32_t FlowGraph::bytesPerNode() { return static_cast<std::int32_t>(sizeof(Node)); }

std::int32_t FlowGraph::bytesPerArc() { return static_cast<std::int32_t>(sizeof(Arc)); }

// ---- max-flow ------------------------------------------------------------------------

namespace detail {

// The search on one graph. Everything it touches lives in the graph; this
// only gives the loops short names for the arrays.
class FlowSearch {
 public:
  explicit FlowSearch(FlowGraph& g) : g_(g), nodes_(g.nodes_), arcs_(g.arcs_) {}

  float run();

 private:
  using NodeId = FlowGraph::NodeId;
  using ArcId = FlowGraph::ArcId;
  static constexpr ArcId kFree = FlowRecords::kFree;
  static constexpr ArcId kRoot = FlowRecords::kRoot;
  static constexpr ArcId kOrphan = FlowRecords::kOrphan;

  // The source tree and the sink tree are handled by the same code; they
  // differ only in the direction flow takes over an arc and in the tree flag.
  template <bool kSinkTree>
  struct SearchTree {
    // Residual that lets a tree node over arc a (leaving it) take the arc's
    // target as a child: flow from parent to child in the source tree, from
    // child to parent in the sink tree.
    static float childLink(const Arc* arcs, ArcId a) {
      return kSinkTree ? arcs[a ^ 1].residual : arcs[a].residual;
    }
    // Residual that lets a node over arc a (leaving it) take the arc's target
    // as its new parent.
    static float parentLink(const Arc* arcs, ArcId a) {
      return kSinkTree ? arcs[a].residual : arcs[a ^ 1].residual;
    }
    static bool inTree(const Node& j) {
      return j.parent != kFree && FlowRecords::inSinkTree(j) == kSinkTree;
    }
    static bool inOtherTree(const Node& j) {
      return j.parent != kFree && FlowRecords::inSinkTree(j) != kSinkTree;
    }
    // The joining arc, always from the source-tree node to the sink-tree node.
    static ArcId middleArc(ArcId a) { return kSinkTree ? a ^ 1 : a; }
  };

  void resetSearch();
  void enqueueActive(NodeId node);
  NodeId takeActive();
  template <bool kSinkTree>
  ArcId growTree(NodeId node);
  void pushAlongPath(ArcId middleArc);
  void runOrphanPhase();
  template <bool kSinkTree>
  void adoptOrphan(NodeId node);
  void pushOrphanFront(NodeId node);
  void appendOrphan(NodeId node);

  // Whether the caller's interrupt check, asked every kStepsPerCheck steps,
  // wants the search to stop.
  bool interruptWanted() {
    if (g_.interruptCheck_ == nullptr || steps_ < nextCheck_) return false;
    nextCheck_ = steps_ + kStepsPerCheck;
    return g_.interruptCheck_(g_.interruptContext_);
  }

  static constexpr std::int64_t kStepsPerCheck = 65536;

  FlowGraph& g_;
  Node* nodes_;
  Arc* arcs_;
  std::int64_t steps_ = 0;  // nodes taken and orphans adopted so far
  std::int64_t nextCheck_ = kStepsPerCheck;
};

inline void FlowSearch::enqueueActive(NodeId node) {
  Node& n = nodes_[node];
  if (n.queueLink != -1) return;
  n.queueLink = node;
  if (g_.nextLast_ != -1)
    nodes_[g_.nextLast_].queueLink = node;
  else
    g_.nextFirst_ = node;
  g_.nextLast_ = node;
}

inline FlowGraph::NodeId FlowSearch::takeActive() {
  for (;;) {
    if (g_.currentFirst_ == -1) {
      g_.currentFirst_ = g_.nextFirst_;
      g_.currentLast_ = g_.nextLast_;
      g_.nextFirst_ = g_.nextLast_ = -1;
      if (g_.currentFirst_ == -1) return -1;
    }
    const NodeId node = g_.currentFirst_;
    Node& n = nodes_[node];
    if (n.queueLink == node)
      g_.currentFirst_ = g_.currentLast_ = -1;
    else
      g_.currentFirst_ = n.queueLink;
    n.queueLink = -1;
    if (n.parent != kFree) return node;
  }
}

void FlowSearch::resetSearch() {
  g_.currentFirst_ = g_.currentLast_ = -1;
  g_.nextFirst_ = g_.nextLast_ = -1;
  g_.pushOrphanCount_ = 0;
  g_.adoptionOrphanFirst_ = g_.adoptionOrphanCount_ = 0;
  const NodeId count = g_.nodeCount_;
  for (NodeId i = 0; i < count; ++i) {
    Node& n = nodes_[i];
    n.queueLink = -1;
    n.timeStamp = 0;
    if (n.terminalResidual > 0.0f) {
      FlowRecords::setSinkTree(n, false);
      n.parent = kRoot;
      enqueueActive(i);
      n.distance = 1;
    } else if (n.terminalResidual < 0.0f) {
      FlowRecords::setSinkTree(n, true);
      n.parent = kRoot;
      enqueueActive(i);
      n.distance = 1;
    } else {
      n.parent = kFree;
    }
  }
  g_.timeCounter_ = 0;
}

// Grows the tree of `node` over its out-list. Returns the arc that joins the
// two trees, or noArc when the out-list ends without one.
template <bool kSinkTree>
FlowGraph::ArcId FlowSearch::growTree(NodeId node) {
  using S = SearchTree<kSinkTree>;
  const Node& i = nodes_[node];
  const std::int32_t stamp = i.timeStamp;
  const std::int32_t distance = i.distance;
  for (ArcId a = FlowRecords::headOf(i); a != FlowGraph::noArc; a = arcs_[a].nextOut) {
    if (exhausted(S::childLink(arcs_, a))) continue;
    Node& j = nodes_[arcs_[a].target];
    if (j.parent == kFree) {
      FlowRecords::setSinkTree(j, kSinkTree);
      j.parent = a ^ 1;
      j.timeStamp = stamp;
      j.distance = distance + 1;
      enqueueActive(arcs_[a].target);
    } else if (S::inOtherTree(j)) {
      return S::middleArc(a);
    } else if (j.timeStamp <= stamp && j.distance > distance) {
      j.parent = a ^ 1;
      j.timeStamp = stamp;
      j.distance = distance + 1;
    }
  }
  return FlowGraph::noArc;
}

void FlowSearch::pushOrphanFront(NodeId node) {
  nodes_[node].parent = kOrphan;
  if (g_.pushOrphanCount_ == g_.pushOrphanCapacity_)
    growArray(g_, g_.pushOrphans_, g_.pushOrphanCapacity_, g_.pushOrphanCount_ + 1,
              FlowGraph::maxNodes);
  g_.pushOrphans_[g_.pushOrphanCount_++] = node;
}

void FlowSearch::appendOrphan(NodeId node) {
  nodes_[node].parent = kOrphan;
  std::int64_t& first = g_.adoptionOrphanFirst_;
  std::int64_t& count = g_.adoptionOrphanCount_;
  std::int64_t& capacity = g_.adoptionOrphanCapacity_;
  if (count == capacity) {
    // Unwrap the ring into a larger array, oldest first.
    NodeId* old = g_.adoptionOrphans_;
    NodeId* grown = nullptr;
    std::int64_t grownCapacity = 0;
    growArray(g_, grown, grownCapacity, 2 * capacity, FlowGraph::maxNodes);
    for (std::int64_t k = 0; k < count; ++k) grown[k] = old[(first + k) % capacity];
    releaseBytes(old);
    g_.adoptionOrphans_ = grown;
    capacity = grownCapacity;
    first = 0;
  }
  std::int64_t slot = first + count;
  if (slot >= capacity) slot -= capacity;
  g_.adoptionOrphans_[slot] = node;
  ++count;
}

void FlowSearch::pushAlongPath(ArcId middleArc) {
  float bottleneck = arcs_[middleArc].residual;

  // Bottleneck on the source side, up to the source root.
  NodeId n = arcs_[middleArc ^ 1].target;
  while (nodes_[n].parent != kRoot) {
    const ArcId p = nodes_[n].parent;
    if (arcs_[p ^ 1].residual < bottleneck) bottleneck = arcs_[p ^ 1].residual;
    n = arcs_[p].target;
  }
  if (nodes_[n].terminalResidual < bottleneck) bottleneck = nodes_[n].terminalResidual;

  // Bottleneck on the sink side, down to the sink root.
  n = arcs_[middleArc].target;
  while (nodes_[n].parent != kRoot) {
    const ArcId p = nodes_[n].parent;
    if (arcs_[p].residual < bottleneck) bottleneck = arcs_[p].residual;
    n = arcs_[p].target;
  }
  if (-nodes_[n].terminalResidual < bottleneck) bottleneck = -nodes_[n].terminalResidual;

  arcs_[middleArc ^ 1].residual += bottleneck;
  arcs_[middleArc].residual -= bottleneck;

  // Push on the source side; saturated links make orphans at the list front.
  n = arcs_[middleArc ^ 1].target;
  while (nodes_[n].parent != kRoot) {
    const ArcId p = nodes_[n].parent;
    arcs_[p].residual += bottleneck;
    arcs_[p ^ 1].residual -= bottleneck;
    const NodeId parentNode = arcs_[p].target;
    if (exhausted(arcs_[p ^ 1].residual)) pushOrphanFront(n);
    n = parentNode;
  }
  nodes_[n].terminalResidual -= bottleneck;
  if (exhausted(nodes_[n].terminalResidual)) pushOrphanFront(n);

  // Push on the sink side.
  n = arcs_[middleArc].target;
  while (nodes_[n].parent != kRoot) {
    const ArcId p = nodes_[n].parent;
    arcs_[p ^ 1].residual += bottleneck;
    arcs_[p].residual -= bottleneck;
    const NodeId parentNode = arcs_[p].target;
    if (exhausted(arcs_[p].residual)) pushOrphanFront(n);
    n = parentNode;
  }
  nodes_[n].terminalResidual += bottleneck;
  if (exhausted(nodes_[n].terminalResidual)) pushOrphanFront(n);

  g_.flowTotal += bottleneck;
}

// Adopts the orphans of one push, the one made last first; each is followed
// by the orphans its own adoption produced (first in, first out) before the
// next orphan of the push.
void FlowSearch::runOrphanPhase() {
  while (g_.pushOrphanCount_ > 0) {
    NodeId node = g_.pushOrphans_[--g_.pushOrphanCount_];
    for (;;) {
      ++steps_;
      if (FlowRecords::inSinkTree(nodes_[node]))
        adoptOrphan<true>(node);
      else
        adoptOrphan<false>(node);
      if (g_.adoptionOrphanCount_ == 0) break;
      node = g_.adoptionOrphans_[g_.adoptionOrphanFirst_];
      if (++g_.adoptionOrphanFirst_ == g_.adoptionOrphanCapacity_) g_.adoptionOrphanFirst_ = 0;
      --g_.adoptionOrphanCount_;
    }
    g_.adoptionOrphanFirst_ = 0;
  }
}

template <bool kSinkTree>
void FlowSearch::adoptOrphan(NodeId orphan) {
  using S = SearchTree<kSinkTree>;
  const std::int32_t clock = g_.timeCounter_;
  ArcId best = FlowGraph::noArc;
  std::int32_t bestDistance = FlowGraph::noPathDistance;
  const ArcId head = FlowRecords::headOf(nodes_[orphan]);
  for (ArcId a = head; a != FlowGraph::noArc; a = arcs_[a].nextOut) {
    if (exhausted(S::parentLink(arcs_, a))) continue;
    const NodeId j = arcs_[a].target;
    if (!S::inTree(nodes_[j])) continue;
    std::int32_t d = 0;
    NodeId k = j;
    bool reachesTerminal = true;
    for (;;) {
      Node& nk = nodes_[k];
      if (nk.timeStamp == clock) {
        d += nk.distance;
        break;
      }
      d += 1;
      const ArcId up = nk.parent;
      if (up == kRoot) {
        nk.timeStamp = clock;
        nk.distance = 1;
        break;
      }
      if (up == kOrphan) {
        reachesTerminal = false;
        break;
      }
      k = arcs_[up].target;
    }
    if (!reachesTerminal || d >= FlowGraph::noPathDistance) continue;
    if (d < bestDistance) {
      best = a;
      bestDistance = d;
    }
    for (k = j; nodes_[k].timeStamp != clock; k = arcs_[nodes_[k].parent].target) {
      nodes_[k].timeStamp = clock;
      nodes_[k].distance = d;
      --d;
    }
  }
  Node& i = nodes_[orphan];
  if (best != FlowGraph::noArc) {
    i.parent = best;
    i.timeStamp = clock;
    i.distance = bestDistance + 1;
    return;
  }
  i.parent = kFree;
  i.timeStamp = 0;
  for (ArcId a = head; a != FlowGraph::noArc; a = arcs_[a].nextOut) {
    const NodeId j = arcs_[a].target;
    const Node& nj = nodes_[j];
    if (!S::inTree(nj)) continue;
    if (!exhausted(S::parentLink(arcs_, a))) enqueueActive(j);
    const ArcId up = nj.parent;
    if (up >= 0 && arcs_[up].target == orphan) appendOrphan(j);
  }
}

float FlowSearch::run() {
  resetSearch();
  g_.interrupted_ = false;
  NodeId current = -1;
  // Augmentations since the last invariant check (checking builds only).
  std::int64_t unchecked = 0;
  const std::int64_t checkEvery = FlowInvariants::augmentationsPerCheck(g_);
  for (;;) {
    if (interruptWanted()) {
      g_.interrupted_ = true;
      break;
    }
    ++steps_;
    NodeId node = -1;
    if (current != -1) {
      nodes_[current].queueLink = -1;
      if (nodes_[current].parent != kFree) node = current;
    }
    if (node == -1) {
      node = takeActive();
      if (node == -1) break;
    }
    const ArcId middle =
        FlowRecords::inSinkTree(nodes_[node]) ? growTree<true>(node) : growTree<false>(node);
    ++g_.timeCounter_;
    if (middle == FlowGraph::noArc) {
      current = -1;
      continue;
    }
    current = node;
    nodes_[node].queueLink = node;
    pushAlongPath(middle);
    runOrphanPhase();
    if (kCheckFlowInvariants && ++unchecked == checkEvery) {
      FlowInvariants::check(g_, current, false);
      unchecked = 0;
    }
  }
  // An interrupted search stops between two augmentations, its queues and
  // the node it would scan again as they are; only a finished one has
  // emptied its queues.
  if (kCheckFlowInvariants) {
    if (g_.interrupted_)
      FlowInvariants::check(g_, current, false);
    else
      FlowInvariants::check(g_, -1, true);
  }
  return g_.flowTotal;
}

}  // namespace detail

float FlowGraph::maxflow() {
  // The orphan lists are empty at every return; after a failure (a handler
  // that threw) reset() or the destructor is all that is left to do.
  return detail::FlowSearch(*this).run();
}

}  // namespace ebq

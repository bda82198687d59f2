#include "ebq/flow_graph.h"

#include <cmath>

namespace ebq {

namespace {

// True when a residual offers no capacity: exactly 0, or NaN. A NaN residual
// comes only from NaN costs or from infinite ones (given, or overflowing in
// single precision), e.g. inf - inf in a push. Counted as usable, it would be
// pushed as a NaN bottleneck that saturates nothing, and the search would
// repeat the same path forever. For every other value this is the same as
// testing for exactly 0, so results on finite networks do not change.
inline bool exhausted(float residual) { return !(std::fabs(residual) > 0.0f); }

}  // namespace

FlowGraph::FlowGraph(ErrorHandler handler, ChunkCache* cache)
    : nodePool(nodesPerChunk, handler, cache),
      arcPool(arcsPerChunk, handler, cache),
      errorHandler(handler),
      chunkCache(cache) {}

void FlowGraph::enqueueActive(FlowNode* node) {
  if (node->queueLink != nullptr) return;
  node->queueLink = node;
  if (nextQueue.last != nullptr)
    nextQueue.last->queueLink = node;
  else
    nextQueue.first = node;
  nextQueue.last = node;
}

FlowNode* FlowGraph::takeActive() {
  for (;;) {
    if (currentQueue.first == nullptr) {
      currentQueue = nextQueue;
      nextQueue.first = nextQueue.last = nullptr;
      if (currentQueue.first == nullptr) return nullptr;
    }
    FlowNode* node = currentQueue.first;
    if (node->queueLink == node)
      currentQueue.first = currentQueue.last = nullptr;
    else
      currentQueue.first = node->queueLink;
    node->queueLink = nullptr;
    if (node->parentArc != nullptr) return node;
  }
}

void FlowGraph::resetSearch() {
  currentQueue.first = currentQueue.last = nullptr;
  nextQueue.first = nextQueue.last = nullptr;
  orphanHead = orphanTail = nullptr;
  for (FlowNode* n = nodePool.startScan(); n != nullptr; n = nodePool.nextScanned()) {
    n->queueLink = nullptr;
    n->timeStamp = 0;
    if (n->terminalResidual > 0.0f) {
      n->inSinkTree = 0;
      n->parentArc = rootMark();
      enqueueActive(n);
      n->distance = 1;
    } else if (n->terminalResidual < 0.0f) {
      n->inSinkTree = 1;
      n->parentArc = rootMark();
      enqueueActive(n);
      n->distance = 1;
    } else {
      n->parentArc = nullptr;
    }
  }
  timeCounter = 0;
}

namespace {

// The source tree and the sink tree are handled by the same code; they differ
// only in the direction flow takes over an arc and in the tree flag.
template <bool kSinkTree>
struct TreeSide {
  // Residual that lets a tree node over arc a (leaving it) take the arc's
  // target as a child: flow from parent to child in the source tree, from
  // child to parent in the sink tree.
  static float childLink(const FlowArc* a) { return kSinkTree ? a->reverseArc->residual : a->residual; }
  // Residual that lets a node over arc a (leaving it) take the arc's target
  // as its new parent.
  static float parentLink(const FlowArc* a) { return kSinkTree ? a->residual : a->reverseArc->residual; }
  static bool inTree(const FlowNode* j) {
    return j->parentArc != nullptr && (j->inSinkTree != 0) == kSinkTree;
  }
  static bool inOtherTree(const FlowNode* j) {
    return j->parentArc != nullptr && (j->inSinkTree != 0) != kSinkTree;
  }
  // The joining arc, always from the source-tree node to the sink-tree node.
  static FlowArc* middleArc(FlowArc* a) { return kSinkTree ? a->reverseArc : a; }
};

}  // namespace

// Grows the tree of `node` over its out-list. Returns the arc that joins the
// two trees, or null when the out-list ends without one.
template <bool kSinkTree>
FlowArc* FlowGraph::growTree(FlowNode* node) {
  using Side = TreeSide<kSinkTree>;
  for (FlowArc* a = node->firstArc; a != nullptr; a = a->nextOut) {
    if (exhausted(Side::childLink(a))) continue;
    FlowNode* j = a->target;
    if (j->parentArc == nullptr) {
      j->inSinkTree = kSinkTree ? 1 : 0;
      j->parentArc = a->reverseArc;
      j->timeStamp = node->timeStamp;
      j->distance = node->distance + 1;
      enqueueActive(j);
    } else if (Side::inOtherTree(j)) {
      return Side::middleArc(a);
    } else if (j->timeStamp <= node->timeStamp && j->distance > node->distance) {
      j->parentArc = a->reverseArc;
      j->timeStamp = node->timeStamp;
      j->distance = node->distance + 1;
    }
  }
  return nullptr;
}

void FlowGraph::pushOrphanFront(FlowNode* node) {
  node->parentArc = orphanMark();
  OrphanEntry* e = orphanEntryPool->acquire();
  e->orphanNode = node;
  e->nextEntry = orphanHead;
  orphanHead = e;
}

void FlowGraph::appendOrphan(FlowNode* node) {
  node->parentArc = orphanMark();
  OrphanEntry* e = orphanEntryPool->acquire();
  e->orphanNode = node;
  e->nextEntry = nullptr;
  if (orphanTail != nullptr)
    orphanTail->nextEntry = e;
  else
    orphanHead = e;
  orphanTail = e;
}

void FlowGraph::pushAlongPath(FlowArc* middleArc) {
  float bottleneck = middleArc->residual;

  // Bottleneck on the source side, up to the source root.
  FlowNode* n = middleArc->reverseArc->target;
  while (n->parentArc != rootMark()) {
    FlowArc* p = n->parentArc;
    if (p->reverseArc->residual < bottleneck) bottleneck = p->reverseArc->residual;
    n = p->target;
  }
  if (n->terminalResidual < bottleneck) bottleneck = n->terminalResidual;

  // Bottleneck on the sink side, down to the sink root.
  n = middleArc->target;
  while (n->parentArc != rootMark()) {
    FlowArc* p = n->parentArc;
    if (p->residual < bottleneck) bottleneck = p->residual;
    n = p->target;
  }
  if (-n->terminalResidual < bottleneck) bottleneck = -n->terminalResidual;

  middleArc->reverseArc->residual += bottleneck;
  middleArc->residual -= bottleneck;

  // Push on the source side; saturated links make orphans at the list front.
  n = middleArc->reverseArc->target;
  while (n->parentArc != rootMark()) {
    FlowArc* p = n->parentArc;
    p->residual += bottleneck;
    p->reverseArc->residual -= bottleneck;
    if (exhausted(p->reverseArc->residual)) pushOrphanFront(n);
    n = p->target;
  }
  n->terminalResidual -= bottleneck;
  if (exhausted(n->terminalResidual)) pushOrphanFront(n);

  // Push on the sink side.
  n = middleArc->target;
  while (n->parentArc != rootMark()) {
    FlowArc* p = n->parentArc;
    p->reverseArc->residual += bottleneck;
    p->residual -= bottleneck;
    if (exhausted(p->residual)) pushOrphanFront(n);
    n = p->target;
  }
  n->terminalResidual += bottleneck;
  if (exhausted(n->terminalResidual)) pushOrphanFront(n);

  flowTotal += bottleneck;
}

// Adopts the orphans of one push in list order; each is followed by the
// orphans its own adoption produced (first in, first out) before the next.
void FlowGraph::runOrphanPhase() {
  while (orphanHead != nullptr) {
    OrphanEntry* rest = orphanHead->nextEntry;
    orphanHead->nextEntry = nullptr;
    while (orphanHead != nullptr) {
      OrphanEntry* e = orphanHead;
      orphanHead = e->nextEntry;
      FlowNode* node = e->orphanNode;
      orphanEntryPool->release(e);
      if (orphanHead == nullptr) orphanTail = nullptr;
      if (node->inSinkTree != 0)
        adoptSinkOrphan(node);
      else
        adoptSourceOrphan(node);
    }
    orphanHead = rest;
  }
}

template <bool kSinkTree>
void FlowGraph::adoptOrphan(FlowNode* i) {
  using Side = TreeSide<kSinkTree>;
  FlowArc* best = nullptr;
  std::int32_t bestDistance = noPathDistance;
  for (FlowArc* a = i->firstArc; a != nullptr; a = a->nextOut) {
    if (exhausted(Side::parentLink(a))) continue;
    FlowNode* j = a->target;
    if (!Side::inTree(j)) continue;
    std::int32_t d = 0;
    FlowNode* k = j;
    bool reachesTerminal = true;
    for (;;) {
      if (k->timeStamp == timeCounter) {
        d += k->distance;
        break;
      }
      d += 1;
      FlowArc* up = k->parentArc;
      if (up == rootMark()) {
        k->timeStamp = timeCounter;
        k->distance = 1;
        break;
      }
      if (up == orphanMark()) {
        reachesTerminal = false;
        break;
      }
      k = up->target;
    }
    if (!reachesTerminal || d >= noPathDistance) continue;
    if (d < bestDistance) {
      best = a;
      bestDistance = d;
    }
    for (k = j; k->timeStamp != timeCounter; k = k->parentArc->target) {
      k->timeStamp = timeCounter;
      k->distance = d;
      --d;
    }
  }
  i->parentArc = best;
  if (best != nullptr) {
    i->timeStamp = timeCounter;
    i->distance = bestDistance + 1;
    return;
  }
  i->timeStamp = 0;
  for (FlowArc* a = i->firstArc; a != nullptr; a = a->nextOut) {
    FlowNode* j = a->target;
    if (!Side::inTree(j)) continue;
    if (!exhausted(Side::parentLink(a))) enqueueActive(j);
    FlowArc* up = j->parentArc;
    if (up != rootMark() && up != orphanMark() && up->target == i) appendOrphan(j);
  }
}

void FlowGraph::adoptSourceOrphan(FlowNode* i) { adoptOrphan<false>(i); }

void FlowGraph::adoptSinkOrphan(FlowNode* i) { adoptOrphan<true>(i); }

float FlowGraph::maxflow() {
  resetSearch();
  RecyclePool<OrphanEntry> entries(orphanEntriesPerChunk, errorHandler, chunkCache);
  orphanEntryPool = &entries;
  // The pool is local to this run; forget it however the run ends.
  struct ForgetPool {
    FlowGraph* graph;
    ~ForgetPool() {
      graph->orphanEntryPool = nullptr;
      graph->orphanHead = graph->orphanTail = nullptr;
    }
  } forget{this};

  FlowNode* current = nullptr;
  for (;;) {
    FlowNode* node = nullptr;
    if (current != nullptr) {
      current->queueLink = nullptr;
      if (current->parentArc != nullptr) node = current;
    }
    if (node == nullptr) {
      node = takeActive();
      if (node == nullptr) break;
    }
    FlowArc* middle = node->inSinkTree != 0 ? growTree<true>(node) : growTree<false>(node);
    ++timeCounter;
    if (middle == nullptr) {
      current = nullptr;
      continue;
    }
    current = node;
    node->queueLink = node;
    pushAlongPath(middle);
    runOrphanPhase();
  }
  return flowTotal;
}

}  // namespace ebq

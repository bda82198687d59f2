// Fault injection that refuses exactly one chosen engine allocation.
//
// While a KthAllocationFailure lives, every allocation made through
// ebq::allocateBytes is counted; the k-th one (1-based) is refused and all
// others go through, so a test can walk k over every allocation a run makes
// and see each failure path on its own. The size that the refused request
// asked for is kept, which tells a chunk of the flow network's pools (whose
// exhaustion reads "Not enough memory!") from the optimizer's own arrays
// ("Not enough memory").
#pragma once

#include <cstddef>

#include "ebq/alloc.h"
#include "ebq/flow_graph.h"

namespace ebqfault {

namespace detail {
inline long seen = 0;
inline long failing = 0;  // 0: count only
inline std::size_t failedSize = 0;
inline bool refuseKth(std::size_t bytes) {
  if (++seen != failing) return false;
  failedSize = bytes;
  return true;
}
}  // namespace detail

class KthAllocationFailure {
 public:
  // k = 0 only counts.
  explicit KthAllocationFailure(long k) {
    detail::seen = 0;
    detail::failing = k;
    detail::failedSize = 0;
    ebq::setAllocationFailureHook(&detail::refuseKth);
  }
  ~KthAllocationFailure() { ebq::setAllocationFailureHook(nullptr); }
  KthAllocationFailure(const KthAllocationFailure&) = delete;
  KthAllocationFailure& operator=(const KthAllocationFailure&) = delete;

  long allocations() const { return detail::seen; }
  bool fired() const { return detail::failing > 0 && detail::seen >= detail::failing; }
  std::size_t failedBytes() const { return detail::failedSize; }
};

// Bytes of one chunk of a pool: a header of `headerWords` pointers, padded
// to the item alignment, then `items` items.
template <class Item>
constexpr std::size_t poolChunkBytes(std::size_t headerWords, std::size_t items) {
  return (headerWords * sizeof(void*) + alignof(Item) - 1) / alignof(Item) * alignof(Item) +
         items * sizeof(Item);
}

// True for the size of a node or arc chunk of a flow network (header: next
// free item, chunk end, next chunk) or of an orphan-entry chunk of a max-flow
// run (header: previous chunk).
inline bool isFlowPoolChunk(std::size_t bytes) {
  return bytes == poolChunkBytes<ebq::FlowNode>(3, ebq::FlowGraph::nodesPerChunk) ||
         bytes == poolChunkBytes<ebq::FlowArc>(3, ebq::FlowGraph::arcsPerChunk) ||
         bytes == poolChunkBytes<ebq::OrphanEntry>(1, ebq::FlowGraph::orphanEntriesPerChunk);
}

// The message an engine run must end in when the allocation of `bytes` fails.
inline const char* expectedExhaustionMessage(std::size_t bytes) {
  return isFlowPoolChunk(bytes) ? "Not enough memory!" : "Not enough memory";
}

}  // namespace ebqfault

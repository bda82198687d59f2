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

#include "alloc_faults.h"
#include "ebq/flow_graph.h"

namespace ebqfault {

class KthAllocationFailure {
 public:
  // k = 0 only counts.
  explicit KthAllocationFailure(long k) : faults_(k, k) {}

  long allocations() const { return faults_.allocations(); }
  bool fired() const { return faults_.fired(); }
  std::size_t failedBytes() const { return faults_.firstFailedBytes(); }

 private:
  ebqtest::AllocationFaults faults_;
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

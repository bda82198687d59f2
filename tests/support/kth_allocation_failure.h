// Fault injection that refuses exactly one chosen engine allocation.
//
// While a KthAllocationFailure lives, every allocation made through
// ebq::allocateBytes is counted; the k-th one (1-based) is refused and all
// others go through, so a test can walk k over every allocation a run makes
// and see each failure path on its own. The size and the kind of the refused
// request are kept; the kind tells an array of the flow network (whose
// exhaustion reads "Not enough memory!") from the optimizer's own arrays
// ("Not enough memory").
#pragma once

#include <cstddef>

#include "alloc_faults.h"
#include "ebq/testing/allocation_hook.h"

namespace ebqfault {

class KthAllocationFailure {
 public:
  // k = 0 only counts.
  explicit KthAllocationFailure(long k) : faults_(k, k) {}

  long allocations() const { return faults_.allocations(); }
  bool fired() const { return faults_.fired(); }
  std::size_t failedBytes() const { return faults_.firstFailedBytes(); }
  ebq::AllocationKind failedKind() const { return faults_.firstFailedKind(); }

 private:
  ebqtest::AllocationFaults faults_;
};

// True when the refused allocation was one of a flow network's arrays,
// whose exhaustion is reported through its ErrorHandler.
inline bool isFlowNetworkArray(ebq::AllocationKind kind) { return kind == ebq::AllocationKind::flowNetwork; }

// The message an engine run must end in when that allocation fails.
inline const char* expectedExhaustionMessage(ebq::AllocationKind kind) {
  return isFlowNetworkArray(kind) ? "Not enough memory!" : "Not enough memory";
}

}  // namespace ebqfault

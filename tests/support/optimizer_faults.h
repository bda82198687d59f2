// Fault injection for the optimizer tests: while an AllocationsFailAfter
// lives, the first `allowed` engine allocations succeed and every later one
// fails (returns null).
#pragma once

#include <cstddef>

#include "ebq/alloc.h"

namespace optimizer_faults {

class AllocationsFailAfter {
 public:
  explicit AllocationsFailAfter(int allowed) {
    remaining() = allowed;
    refused() = 0;
    ebq::setAllocationFailureHook(&decide);
  }
  AllocationsFailAfter(const AllocationsFailAfter&) = delete;
  AllocationsFailAfter& operator=(const AllocationsFailAfter&) = delete;
  ~AllocationsFailAfter() { ebq::setAllocationFailureHook(nullptr); }

  // Allocations refused so far.
  int refusedCount() const { return refused(); }

 private:
  static int& remaining() {
    static int n = 0;
    return n;
  }
  static int& refused() {
    static int n = 0;
    return n;
  }
  static bool decide(std::size_t) {
    if (remaining() > 0) {
      --remaining();
      return false;
    }
    ++refused();
    return true;
  }
};

}  // namespace optimizer_faults

// Fault injection for the optimizer tests: while an AllocationsFailAfter
// lives, the first `allowed` engine allocations succeed and every later one
// fails (returns null).
#pragma once

#include "alloc_faults.h"

namespace optimizer_faults {

class AllocationsFailAfter {
 public:
  explicit AllocationsFailAfter(int allowed) : allowed_(allowed), faults_(allowed + 1L) {}

  // Allocations refused so far.
  int refusedCount() const {
    const long refused = faults_.allocations() - allowed_;
    return refused > 0 ? static_cast<int>(refused) : 0;
  }

 private:
  long allowed_;
  ebqtest::AllocationFaults faults_;
};

}  // namespace optimizer_faults

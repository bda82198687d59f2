#include "ebq/alloc.h"

#include <cstdlib>

namespace ebq {

namespace {
AllocationFailureHook failureHook = nullptr;
}

void* allocateBytes(std::size_t n) noexcept {
  if (failureHook != nullptr && failureHook(n)) return nullptr;
  // malloc(0) may legally return null; ask for one byte so that null always
  // means failure.
  return std::malloc(n == 0 ? 1 : n);
}

void releaseBytes(void* p) noexcept { std::free(p); }

void setAllocationFailureHook(AllocationFailureHook hook) noexcept { failureHook = hook; }

}  // namespace ebq

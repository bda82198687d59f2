/*
 * Takes the engine's memory from the C heap, first asking a process-wide hook that can make a
 * request fail as if memory had run out; a second hook answers whether a thread start is refused.
 */
#include "ebq/alloc.h"

#include <cstdlib>

#include "ebq/testing/allocation_hook.h"
#include "flow_records.h"
#include "parallel.h"

namespace ebq {

namespace {

AllocationFailureHook failureHook = nullptr;
ThreadStartFailureHook threadStartHook = nullptr;

void* allocate(std::size_t n, AllocationKind kind) noexcept {
  if (failureHook != nullptr && failureHook(n, kind)) return nullptr;
  // malloc(0) may legally return null; ask for one byte so that null always
  // means failure.
  return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* allocateBytes(std::size_t n) noexcept { return allocate(n, AllocationKind::engine); }

void* detail::allocateFlowBytes(std::size_t n) noexcept {
  return allocate(n, AllocationKind::flowNetwork);
}

void* detail::reallocateFlowBytes(void* p, std::size_t n) noexcept {
  // A refusal comes before realloc, so the block at p stays valid and still the caller's, as when
  // realloc itself fails.
  if (failureHook != nullptr && failureHook(n, AllocationKind::flowNetwork)) return nullptr;
  // realloc(p, 0) may free p and return null, which a caller would take for a failure that left p
  // intact.
  return std::realloc(p, n == 0 ? 1 : n);
}

void releaseBytes(void* p) noexcept { std::free(p); }

void setAllocationFailureHook(AllocationFailureHook hook) noexcept { failureHook = hook; }

void setThreadStartFailureHook(ThreadStartFailureHook hook) noexcept { threadStartHook = hook; }

bool detail::threadStartRefused() noexcept {
  return threadStartHook != nullptr && threadStartHook();
}

}  // namespace ebq

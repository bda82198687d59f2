// Fault injection for the engine's allocations, and error handlers for the
// exhaustion paths of the pools.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ebq/alloc.h"

namespace ebqtest {

namespace detail {
inline long allocationsSeen = 0;
inline long firstFailing = 0;  // 0: none fails
inline bool countOrFail(std::size_t) {
  ++allocationsSeen;
  return firstFailing > 0 && allocationsSeen >= firstFailing;
}
}  // namespace detail

// While alive, counts the engine's allocations and, if firstFailing > 0,
// makes the firstFailing-th allocation from now (1-based) and every later one
// fail. Only one may be alive at a time.
class AllocationFaults {
 public:
  explicit AllocationFaults(long firstFailing = 0) {
    detail::allocationsSeen = 0;
    detail::firstFailing = firstFailing;
    ebq::setAllocationFailureHook(&detail::countOrFail);
  }
  ~AllocationFaults() { ebq::setAllocationFailureHook(nullptr); }
  AllocationFaults(const AllocationFaults&) = delete;
  AllocationFaults& operator=(const AllocationFaults&) = delete;

  // Allocations asked for since construction, failed ones included.
  long allocations() const { return detail::allocationsSeen; }
};

// What a throwing handler throws: the message the pool passed.
struct OutOfMemory {
  std::string message;
};
inline void throwingHandler(const char* message) { throw OutOfMemory{message}; }

// A handler that returns after writing what it got to stderr, where a death
// test can match it.
inline void returningHandler(const char* message) { std::fprintf(stderr, "handler got [%s]\n", message); }
inline constexpr const char* kReturningHandlerOutput = "handler got \\[Not enough memory!\\]";

}  // namespace ebqtest

// Fault injection for the engine's allocations, and error handlers for the
// exhaustion paths of the pools and the flow network.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ebq/testing/allocation_hook.h"

namespace ebqtest {

namespace detail {
inline long allocationsSeen = 0;
inline long firstFailing = 0;  // 0: none fails
inline long lastFailing = -1;  // -1: every allocation from firstFailing on fails
inline std::size_t firstFailedBytes = 0;
inline ebq::AllocationKind firstFailedKind = ebq::AllocationKind::engine;

inline bool countOrFail(std::size_t bytes, ebq::AllocationKind kind) {
  ++allocationsSeen;
  const bool fails = firstFailing > 0 && allocationsSeen >= firstFailing &&
                     (lastFailing < 0 || allocationsSeen <= lastFailing);
  if (fails && allocationsSeen == firstFailing) {
    firstFailedBytes = bytes;
    firstFailedKind = kind;
  }
  return fails;
}
}  // namespace detail

// While alive, counts the engine's allocations and, if firstFailing > 0,
// makes the allocations numbered firstFailing to lastFailing from now
// (1-based; lastFailing -1 means all later ones) fail. Only one may be alive
// at a time.
class AllocationFaults {
 public:
  explicit AllocationFaults(long firstFailing = 0, long lastFailing = -1) {
    detail::allocationsSeen = 0;
    detail::firstFailing = firstFailing;
    detail::lastFailing = lastFailing;
    detail::firstFailedBytes = 0;
    detail::firstFailedKind = ebq::AllocationKind::engine;
    ebq::setAllocationFailureHook(&detail::countOrFail);
  }
  ~AllocationFaults() { ebq::setAllocationFailureHook(nullptr); }
  AllocationFaults(const AllocationFaults&) = delete;
  AllocationFaults& operator=(const AllocationFaults&) = delete;

  // Allocations asked for since construction, failed ones included.
  long allocations() const { return detail::allocationsSeen; }
  // Whether the first failing allocation has been asked for, and its size.
  bool fired() const { return detail::firstFailing > 0 && detail::allocationsSeen >= detail::firstFailing; }
  std::size_t firstFailedBytes() const { return detail::firstFailedBytes; }
  ebq::AllocationKind firstFailedKind() const { return detail::firstFailedKind; }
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

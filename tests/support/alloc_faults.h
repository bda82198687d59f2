// The one allocation-failure injector of the tests, over the engine's hook
// (ebq/testing/allocation_hook.h), and error handlers for the exhaustion
// paths of the pools and the flow network.
//
// While an AllocationFaults lives, every allocation the engine makes through
// its allocation functions is counted, and the allocations numbered firstFailing
// to lastFailing (1-based, counted from its construction) are refused. The
// size and the kind of the first refused request are kept; the kind tells an
// array of the flow network (whose exhaustion reads "Not enough memory!")
// from the optimizer's and the neighbourhoods' own arrays ("Not enough
// memory"). Only one may be alive at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ebq/testing/allocation_hook.h"

namespace ebqtest {

namespace detail {
inline long allocationsSeen = 0;
inline std::size_t bytesAsked = 0;
inline long firstFailing = 0;  // 0: none fails
inline long lastFailing = -1;  // -1: every allocation from firstFailing on fails
inline std::size_t firstFailedBytes = 0;
inline ebq::AllocationKind firstFailedKind = ebq::AllocationKind::engine;

inline bool countOrFail(std::size_t bytes, ebq::AllocationKind kind) {
  ++allocationsSeen;
  bytesAsked += bytes;
  const bool fails = firstFailing > 0 && allocationsSeen >= firstFailing &&
                     (lastFailing < 0 || allocationsSeen <= lastFailing);
  if (fails && allocationsSeen == firstFailing) {
    firstFailedBytes = bytes;
    firstFailedKind = kind;
  }
  return fails;
}
}  // namespace detail

class AllocationFaults {
 public:
  // firstFailing 0 only counts; lastFailing -1 refuses every allocation from
  // firstFailing on.
  explicit AllocationFaults(long firstFailing = 0, long lastFailing = -1) {
    detail::allocationsSeen = 0;
    detail::bytesAsked = 0;
    detail::firstFailing = firstFailing;
    detail::lastFailing = lastFailing;
    detail::firstFailedBytes = 0;
    detail::firstFailedKind = ebq::AllocationKind::engine;
    ebq::setAllocationFailureHook(&detail::countOrFail);
  }
  ~AllocationFaults() { ebq::setAllocationFailureHook(nullptr); }
  AllocationFaults(const AllocationFaults&) = delete;
  AllocationFaults& operator=(const AllocationFaults&) = delete;

  // Counts without refusing anything.
  static AllocationFaults countOnly() { return AllocationFaults(0); }
  // Refuses exactly the k-th allocation (k >= 1), so that a test can walk k
  // over every allocation a run makes and see each failure path on its own.
  static AllocationFaults onlyThe(long k) { return AllocationFaults(k, k); }
  // Lets the first `allowed` allocations through and refuses every later one.
  static AllocationFaults allAfter(long allowed) { return AllocationFaults(allowed + 1); }

  // Allocations asked for since construction, refused ones included.
  long allocations() const { return detail::allocationsSeen; }
  // Bytes those allocations asked for.
  std::size_t bytesAsked() const { return detail::bytesAsked; }
  // Allocations refused so far.
  long refused() const {
    if (detail::firstFailing <= 0 || detail::allocationsSeen < detail::firstFailing) return 0;
    const long last = detail::lastFailing < 0 || detail::allocationsSeen < detail::lastFailing
                          ? detail::allocationsSeen
                          : detail::lastFailing;
    return last - detail::firstFailing + 1;
  }
  // Whether the first refused allocation has been asked for, and its size
  // and kind.
  bool fired() const { return refused() > 0; }
  std::size_t firstFailedBytes() const { return detail::firstFailedBytes; }
  ebq::AllocationKind firstFailedKind() const { return detail::firstFailedKind; }
};

// The message an engine run must end in when an allocation of this kind is
// refused: the flow network's arrays report through its ErrorHandler.
inline const char* expectedExhaustionMessage(ebq::AllocationKind kind) {
  return kind == ebq::AllocationKind::flowNetwork ? "Not enough memory!" : "Not enough memory";
}

// What a throwing handler throws: the message the pool passed.
struct OutOfMemory {
  std::string message;
};
inline void throwingHandler(const char* message) { throw OutOfMemory{message}; }

// A handler that returns after writing what it got to stderr, where a death
// test can match it.
inline void returningHandler(const char* message) {
  std::fprintf(stderr, "handler got [%s]\n", message);
}
inline constexpr const char* kReturningHandlerOutput = "handler got \\[Not enough memory!\\]";

}  // namespace ebqtest

// Runs the pieces of one step of a move on several threads.
//
// Pieces write disjoint parts of the move's arrays, so the result does not
// depend on which thread runs which piece or when: it is the same bits as
// running them one after the other. Piece 0 runs on the calling thread.
// When a thread cannot be started, its piece runs on the calling thread
// too. The first exception a piece throws (in piece order) is thrown again
// once every started thread has ended.
#pragma once

#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace ebq {
namespace detail {

template <class Piece>
void runPieces(std::int32_t count, Piece piece) {
  std::vector<std::exception_ptr> failures;
  std::vector<std::thread> threads;
  try {
    failures.resize(static_cast<std::size_t>(count));
    threads.reserve(static_cast<std::size_t>(count));
  } catch (...) {
    failures.clear();
    threads.clear();
  }
  const auto runOne = [&](std::int32_t k) {
    try {
      piece(k);
    } catch (...) {
      if (!failures.empty()) failures[static_cast<std::size_t>(k)] = std::current_exception();
    }
  };
  if (failures.empty()) {
    // No memory even for the bookkeeping: one piece after the other, here.
    for (std::int32_t k = 0; k < count; ++k) piece(k);
    return;
  }
  std::int32_t inlineFrom = count;  // pieces from here on run on this thread
  for (std::int32_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(runOne, k);
    } catch (const std::system_error&) {
      inlineFrom = k;
      break;
    }
  }
  runOne(0);
  for (std::int32_t k = inlineFrom; k < count; ++k) runOne(k);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace detail
}  // namespace ebq

// Runs the pieces of one step of a move on several threads.
//
// Pieces write disjoint parts of the move's arrays, so the result does not
// depend on which thread runs which piece or when: it is the same bits as
// running them one after the other. The first exception a piece throws (in
// piece order) is thrown again once every piece has ended.
//
// An optimizer keeps one MoveThreads for its moves, whose helper threads
// (PieceThreads) are started by the first step that runs in pieces and then
// wait between steps, because starting threads for every step of every move
// costs more than many a step itself (a move makes up to five such steps, a
// sweep of swap moves hundreds of moves).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ebq/types.h"

namespace ebq {
namespace detail {

// The test hook of ebq/testing/allocation_hook.h: true when a test refuses
// the next thread start (alloc.cpp).
bool threadStartRefused() noexcept;

// A step's helper threads, waiting between steps.
class PieceThreads {
 public:
  // Up to threads - 1 helper threads, never more than the machine's hardware
  // threads in all (each thread costs a stack and its allocator's arena, and
  // more than the cores only wait for them), and fewer when they cannot be
  // started; the thread that runs a step works on its pieces too.
  explicit PieceThreads(std::int32_t threads) {
    const unsigned hardware = std::thread::hardware_concurrency();  // 0 when unknown
    if (hardware > 0 && static_cast<unsigned>(threads) > hardware)
      threads = static_cast<std::int32_t>(hardware);
    try {
      helpers_.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
      for (std::int32_t k = 1; k < threads && !threadStartRefused(); ++k) {
        helpers_.emplace_back([this] { helperLoop(); });
        // The next thread's stack is taken only once this one has its error
        // state (readyThreadForErrors), so running out of room for stacks
        // ends the starting of threads and never a thread that has started.
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return ready_ == helpers_.size(); });
      }
    } catch (...) {
      // No memory or no more threads: the pool works with the helpers it has.
    }
  }
  PieceThreads(const PieceThreads&) = delete;
  PieceThreads& operator=(const PieceThreads&) = delete;
  ~PieceThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }

  // Runs piece(0) ... piece(count - 1) and returns when all have ended.
  // The calling thread takes pieces as well, and waits only for pieces that
  // a helper has taken: a helper that is slow to wake (on a loaded machine
  // it may not get a core for milliseconds) finds every piece taken and
  // costs nothing, so a step in pieces never waits longer than it would
  // take this thread to run them all, apart from its one piece in progress.
  template <class Piece>
  void run(std::int32_t count, Piece& piece) {
    if (helpers_.empty() || count <= 1) {
      for (std::int32_t k = 0; k < count; ++k) piece(k);
      return;
    }
    std::uint32_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      step_ = Step{&callPiece<Piece>, &piece, count};
      generation = static_cast<std::uint32_t>(++generation_);
      claim_.store(static_cast<std::uint64_t>(generation) << 32, std::memory_order_relaxed);
      done_ = 0;
      failedPiece_ = count;
      failure_ = nullptr;
    }
    // As many helpers as there are pieces for them; the others sleep on.
    const std::size_t wanted = static_cast<std::size_t>(count - 1);
    for (std::size_t h = 0; h < wanted && h < helpers_.size(); ++h) wake_.notify_one();
    work(step_, generation);
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [&] { return done_ == count; });
      failure = failure_;
      failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct Step {
    void (*call)(void* piece, std::int32_t k) = nullptr;
    void* piece = nullptr;
    std::int32_t count = 0;
  };

  template <class Piece>
  static void callPiece(void* piece, std::int32_t k) {
    (*static_cast<Piece*>(piece))(k);
  }

  // Takes pieces of the step of `generation` until none is left, or until
  // a later step has begun (a helper that woke late). The step's generation
  // and its next piece share one word, so a piece is only ever taken from
  // the step whose Step this thread holds, and that step cannot end before
  // the piece is done.
  void work(const Step step, const std::uint32_t generation) {
    for (;;) {
      std::uint64_t claim = claim_.load(std::memory_order_relaxed);
      std::int32_t k;
      for (;;) {
        k = static_cast<std::int32_t>(claim & 0xFFFFFFFFu);
        if (static_cast<std::uint32_t>(claim >> 32) != generation || k >= step.count) return;
        if (claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
          break;
      }
      try {
        step.call(step.piece, k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (k < failedPiece_) {
          failedPiece_ = k;
          failure_ = std::current_exception();
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (++done_ == step.count) finished_.notify_one();
    }
  }

  void helperLoop() {
    readyThreadForErrors();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ready_;
    }
    finished_.notify_all();
    std::uint64_t seen = 0;
    for (;;) {
      Step step;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        step = step_;
      }
      work(step, static_cast<std::uint32_t>(seen));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> helpers_;
  Step step_;
  // The current step's generation (high half) and its next piece (low).
  std::atomic<std::uint64_t> claim_{0};
  std::uint64_t generation_ = 0;
  std::int32_t done_ = 0;  // pieces of the current step that have ended
  std::int32_t failedPiece_ = 0;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::size_t ready_ = 0;  // helpers that have started (helperLoop)
};

// Sites each piece of a move's step gets at least (tests may lower it), so
// that small moves stay on one thread.
inline constexpr std::int32_t kDefaultSitesPerPiece = 1 << 15;
inline std::int32_t sitesPerPiece = kDefaultSitesPerPiece;

// When threads are chosen by the move's size, each piece gets at least this
// many times sitesPerPiece sites. A move's network that another core
// writes lies in that core's caches when this thread solves it, and a helper
// that loses its core for a while holds up the move: below this size, that
// costs more than the shared build saves (measured on photo grids, see
// bench/threads_bench.py).
inline constexpr std::int32_t kBySizePieceFactor = 8;

// Pieces of a step over `count` sites, `threads` at most, each of at least
// `perPiece` sites; at least 1.
inline std::int32_t piecesOf(std::int64_t count, std::int32_t threads, std::int64_t perPiece) {
  const std::int64_t most = count / perPiece;
  const std::int64_t pieces = threads < most ? threads : most;
  return pieces > 1 ? static_cast<std::int32_t>(pieces) : 1;
}

// First position of piece k when `count` positions are cut into `pieces`
// equal pieces (k == pieces: the end).
inline std::int32_t pieceStart(std::int32_t count, std::int32_t pieces, std::int32_t k) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(count) * k / pieces);
}

// The threads one optimizer's moves may use: how many (1 after
// construction) and the helpers, started by the first step that runs in
// pieces.
class MoveThreads {
 public:
  MoveThreads() = default;
  MoveThreads(const MoveThreads&) = delete;
  MoveThreads& operator=(const MoveThreads&) = delete;
  ~MoveThreads() { delete helpers_; }

  std::int32_t count() const { return count_; }
  // Whether a step has started the helpers (only steps in pieces do).
  bool started() const { return helpers_ != nullptr; }
  // Below 1 counts as 1; helpers started for another count are stopped.
  // By size: a move uses only as many of them as pay for its size
  // (kBySizePieceFactor).
  void setCount(std::int32_t threads, bool bySize = false) {
    const std::int32_t count = threads < 1 ? 1 : threads;
    bySize_ = bySize;
    if (count == count_) return;
    delete helpers_;
    helpers_ = nullptr;
    count_ = count;
  }

  // Pieces a step over `count` sites runs in: one unless several threads
  // may be used and every piece gets at least sitesPerPiece sites (by size:
  // kBySizePieceFactor times as many).
  std::int32_t piecesFor(std::int32_t count) const {
    const std::int64_t perPiece =
        static_cast<std::int64_t>(sitesPerPiece) * (bySize_ ? kBySizePieceFactor : 1);
    return piecesOf(count, count_, perPiece);
  }

  // Runs piece(0), ..., piece(pieces - 1) on the helpers and this thread,
  // or one after the other here when no helper can be started.
  template <class Piece>
  void run(std::int32_t pieces, Piece&& piece) {
    if (helpers_ == nullptr) helpers_ = new (std::nothrow) PieceThreads(count_);
    if (helpers_ == nullptr) {
      for (std::int32_t k = 0; k < pieces; ++k) piece(k);
      return;
    }
    helpers_->run(pieces, piece);
  }

  // body(first, limit) for each of `pieces` equal pieces of the positions
  // [0, count) (see pieceStart); one piece runs here, without the helpers.
  template <class Body>
  void forEachPiece(std::int32_t count, std::int32_t pieces, Body&& body) {
    if (pieces <= 1) {
      body(0, count);
      return;
    }
    auto piece = [&](std::int32_t k) {
      body(pieceStart(count, pieces, k), pieceStart(count, pieces, k + 1));
    };
    run(pieces, piece);
  }

 private:
  std::int32_t count_ = 1;
  bool bySize_ = false;
  PieceThreads* helpers_ = nullptr;
};

}  // namespace detail
}  // namespace ebq

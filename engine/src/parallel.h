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
      for (std::int32_t k = 1; k < threads && !threadStartRefused(); ++k)
        helpers_.emplace_back([this] { helperLoop(); });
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
  template <class Piece>
  void run(std::int32_t count, Piece& piece) {
    if (helpers_.empty()) {
      for (std::int32_t k = 0; k < count; ++k) piece(k);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      step_ = Step{&callPiece<Piece>, &piece, count};
      next_.store(0, std::memory_order_relaxed);
      busyHelpers_ = static_cast<std::int32_t>(helpers_.size());
      failedPiece_ = count;
      failure_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    work(step_);
    std::exception_ptr failure;
    {
      // Every helper checks in before the step's state is touched again.
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [this] { return busyHelpers_ == 0; });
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

  // Takes pieces of the step until none is left.
  void work(const Step step) {
    for (;;) {
      const std::int32_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= step.count) return;
      try {
        step.call(step.piece, k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (k < failedPiece_) {
          failedPiece_ = k;
          failure_ = std::current_exception();
        }
      }
    }
  }

  void helperLoop() {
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
      work(step);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busyHelpers_ == 0) finished_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> helpers_;
  Step step_;
  std::atomic<std::int32_t> next_{0};
  std::uint64_t generation_ = 0;
  std::int32_t busyHelpers_ = 0;
  std::int32_t failedPiece_ = 0;
  std::exception_ptr failure_;
  bool stopping_ = false;
};

// Sites each piece of a move's step gets at least (tests may lower it), so
// that small moves stay on one thread.
inline constexpr std::int32_t kDefaultSitesPerPiece = 1 << 15;
inline std::int32_t sitesPerPiece = kDefaultSitesPerPiece;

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
  void setCount(std::int32_t threads) {
    const std::int32_t count = threads < 1 ? 1 : threads;
    if (count == count_) return;
    delete helpers_;
    helpers_ = nullptr;
    count_ = count;
  }

  // Pieces a step over `count` sites runs in: one unless several threads
  // may be used and every piece gets at least sitesPerPiece sites.
  std::int32_t piecesFor(std::int32_t count) const {
    const std::int32_t most = count / sitesPerPiece;
    const std::int32_t pieces = count_ < most ? count_ : most;
    return pieces > 1 ? pieces : 1;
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
  PieceThreads* helpers_ = nullptr;
};

}  // namespace detail
}  // namespace ebq

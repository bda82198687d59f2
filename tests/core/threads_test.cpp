// Runs on several threads that cannot have all they ask for: threads that
// fail to start, memory that runs out for a move on several threads, and
// more threads asked for than the machine has. Each run must finish with the
// bits of a run on one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "bits.h"
#include "core_problems.h"
#include "ebq/labeling.h"
#include "ebq/testing/allocation_hook.h"
#include "ebq/testing/move_observer.h"

namespace {

using ebq::LabelIndex;
using ebqtest::AllocationFaults;
using ebqtest::bitsOf;

// A 12 x 10 grid, 4 labels, with pieces of 4 sites, so that every
// whole-labelling move of the grid is built in pieces on the threads.
struct Outcome {
  std::vector<LabelIndex> labels;
  std::uint64_t energy = 0;  // bits of the double figure
  bool operator==(const Outcome& other) const {
    return labels == other.labels && energy == other.energy;
  }
};

Outcome runOn(std::int32_t threads, ebq::MoveKind moves, std::int32_t maxSweeps = 100) {
  constexpr std::int32_t w = 12, h = 10, L = 4;
  std::vector<float> data(w * h * L);
  for (std::size_t k = 0; k < data.size(); ++k)
    data[k] = static_cast<float>((k * 7919) % 37) / 8.0f;
  ebq::Problem p = ebqtest::unitGrid(w, h, L, data);
  p.pairCost.form = ebq::PairCostForm::linear;
  p.pairCost.scale = 0.75f;
  ebq::Options o;
  o.moves = moves;
  o.threads = threads;
  o.maxSweeps = maxSweeps;
  Outcome r;
  r.labels.resize(w * h);
  ebq::Result result;
  ebq::setSitesPerPieceForTesting(4);
  try {
    ebq::label(p, o, r.labels.data(), result);
  } catch (...) {
    ebq::setSitesPerPieceForTesting(0);
    throw;
  }
  ebq::setSitesPerPieceForTesting(0);
  r.energy = bitsOf(result.energy);
  return r;
}

int threadStartsAsked = 0;
long allocationsWhenStarted = 0;

class ThreadStarts {
 public:
  explicit ThreadStarts(ebq::ThreadStartFailureHook hook) {
    threadStartsAsked = 0;
    ebq::setThreadStartFailureHook(hook);
  }
  ~ThreadStarts() { ebq::setThreadStartFailureHook(nullptr); }
  ThreadStarts(const ThreadStarts&) = delete;
  ThreadStarts& operator=(const ThreadStarts&) = delete;
};

TEST(Threads, RunsFallBackToFewerThreadsWithTheBitsOfOne) {
  for (const ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
    SCOPED_TRACE(moves == ebq::MoveKind::swap ? "swap" : "expansion");
    const Outcome one = runOn(1, moves);

    // No helper thread starts: the moves run on the calling thread.
    {
      const ThreadStarts refused([] {
        ++threadStartsAsked;
        return true;
      });
      EXPECT_EQ(runOn(4, moves), one);
      EXPECT_EQ(threadStartsAsked, 1);  // the first refusal ends the starts
    }

    // Far more threads than the machine has: never more started than it has.
    {
      const ThreadStarts counted([] {
        ++threadStartsAsked;
        return false;
      });
      EXPECT_EQ(runOn(1 << 20, moves), one);
      const int hardware = static_cast<int>(std::thread::hardware_concurrency());
      if (hardware > 0) {
        EXPECT_LE(threadStartsAsked, hardware - 1);
      }
    }

    // Every allocation refused in turn. Once the threads have started (the
    // allocations counted when the first thread start is asked for), the
    // move that meets the refusal is solved again on one thread and the run
    // ends normally with the bits of one thread. Before, a refusal is
    // reported as on one thread, or met by the engine itself (a move whose
    // pieces' arrays are refused is built without pieces).
    long started = 0, all = 0;
    {
      const AllocationFaults counter = AllocationFaults::countOnly();
      const ThreadStarts marked([] {
        if (threadStartsAsked++ == 0) allocationsWhenStarted = ebqtest::detail::allocationsSeen;
        return false;
      });
      EXPECT_EQ(runOn(4, moves), one);
      started = allocationsWhenStarted;
      all = counter.allocations();
    }
    ASSERT_GT(started, 0);
    ASSERT_GT(all, started);
    for (long k = 1; k <= all; ++k) {
      const AllocationFaults fault = AllocationFaults::onlyThe(k);
      try {
        EXPECT_EQ(runOn(4, moves), one) << "allocation " << k << " of " << all;
      } catch (const ebq::RUVazizazer& e) {
        EXPECT_LE(k, started) << "allocation " << k << " of " << all << ": " << e.message;
        EXPECT_TRUE(ebq::isOutOfMemory(e)) << e.message;
      }
      EXPECT_TRUE(fault.fired()) << k;
    }
  }
}

}  // namespace

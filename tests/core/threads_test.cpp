// Runs on several threads that cannot have all they ask for: threads that
// fail to start, memory that runs out for a move on several threads, and
// more threads asked for than the machine has. Each run must finish with the
// bits of a run on one thread. And the threads a move uses by default, by
// its size: the rule, and default runs large enough to use it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "bits.h"
#include "core_problems.h"
#include "ebq/labeling.h"
#include "ebq/optimizer.h"
#include "ebq/testing/allocation_hook.h"
#include "test_hooks.h"

namespace {

using ebq::LabelIndex;
using ebqtest::AllocationFaults;
using ebqtest::bitsOf;

// A 12 x 10 grid (4- or 8-connected) or a 4 x 3 x 10 volume (6- or
// 26-connected), 4 labels, with pieces of 4 sites, so that every
// whole-labelling move of the grid is built in pieces on the threads.
struct Outcome {
  std::vector<LabelIndex> labels;
  std::uint64_t energy = 0;  // bits of the double figure
  bool operator==(const Outcome& other) const {
    return labels == other.labels && energy == other.energy;
  }
};

Outcome runOn(std::int32_t threads, ebq::MoveKind moves, std::int32_t maxSweeps = 100,
              int connectivity = 4) {
  constexpr std::int32_t w = 12, h = 10, L = 4;
  std::vector<float> data(w * h * L);
  for (std::size_t k = 0; k < data.size(); ++k)
    data[k] = static_cast<float>((k * 7919) % 37) / 8.0f;
  ebq::Problem p = ebqtest::unitGrid(w, h, L, data);
  ebq::GridNeighborhood& g = p.neighborhood.grid;
  g.connectivity = connectivity;
  if (connectivity == 6 || connectivity == 26) {
    g.width = 4;  // three planes of tiles
    g.height = 3;
    g.depth = 10;
  }
  p.pairCost.form = ebq::PairCostForm::linear;
  p.pairCost.scale = 0.75f;
  ebq::Options o;
  o.moves = moves;
  o.threads = threads;
  o.maxSweeps = maxSweeps;
  Outcome r;
  r.labels.resize(w * h);
  ebq::Result result;
  const ebqtest::SitesPerPiece pieces(4);
  ebq::label(p, o, r.labels.data(), result);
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
  for (const int connectivity : {4, 8, 6, 26})
  for (const ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
    SCOPED_TRACE(std::string(moves == ebq::MoveKind::swap ? "swap, " : "expansion, ") +
                 std::to_string(connectivity) + "-connected");
    const auto runOn = [connectivity](std::int32_t threads, ebq::MoveKind kind) {
      return ::runOn(threads, kind, 100, connectivity);
    };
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

TEST(Threads, ByMoveSizeAsManyAsPayForTheMove) {
  struct Case {
    std::int64_t sites;
    std::int32_t most;
    std::int32_t threads;
  };
  constexpr std::int64_t kUnit = 262144;  // sites per thread
  const Case cases[] = {
      {0, 8, 1},           {1, 8, 1},
      {100000, 8, 1},      {250000, 8, 1},  // 0.1 and 0.25 MP: one thread
      {2 * kUnit - 1, 8, 1}, {2 * kUnit, 8, 2},
      {1000000, 8, 3},     {3 * kUnit, 2, 2},  // at most `most`
      {4000000, 8, 8},     {4000000, 64, 15},
      {std::int64_t{1} << 40, 1024, 1024}, {5 * kUnit, 0, 1},  // below 1 counts as 1
  };
  for (const Case& c : cases)
    EXPECT_EQ(ebq::threadsForMoveSize(c.sites, c.most), c.threads)
        << c.sites << " sites, at most " << c.most;
}

// Default runs (threads chosen by move size) of a grid and of a general
// graph whose moves are large enough for several threads: the bits of one
// thread, for both move kinds.
TEST(Threads, DefaultRunsGiveTheBitsOfOneThread) {
  constexpr std::int32_t w = 800, h = 700, L = 3;
  constexpr std::int32_t n = w * h;
  // Every site starts at label 0, so that every expansion and the first
  // swap touch them all.
  const std::vector<LabelIndex> start(n, 0);
  std::vector<float> data(static_cast<std::size_t>(n) * L), right(n), down(n);
  for (std::size_t k = 0; k < data.size(); ++k)
    data[k] = static_cast<float>((k * 7919) % 29) / 4.0f;
  for (std::int32_t s = 0; s < n; ++s) {
    right[s] = static_cast<float>(1 + (s * 31) % 5) / 4.0f;
    down[s] = static_cast<float>(1 + (s * 17) % 7) / 4.0f;
  }
  ebq::Problem grid = ebqtest::unitGrid(w, h, L, data);
  grid.initialLabels = start.data();
  grid.neighborhood.grid.rightWeights = right.data();
  grid.neighborhood.grid.downWeights = down.data();
  // The same pairs as a general graph, column j holding j + 1 and j + w.
  std::vector<std::int32_t> starts{0}, rows;
  std::vector<float> values;
  for (std::int32_t j = 0; j < n; ++j) {
    if ((j + 1) % w != 0) {
      rows.push_back(j + 1);
      values.push_back(right[j]);
    }
    if (j + w < n) {
      rows.push_back(j + w);
      values.push_back(down[j]);
    }
    starts.push_back(static_cast<std::int32_t>(rows.size()));
  }
  ebq::Problem graph = grid;
  graph.neighborhood.form = ebq::NeighborhoodForm::pairs;
  graph.neighborhood.pairs = ebq::PairListCsc{starts.data(), rows.data(), values.data(), 32, 32};
  const unsigned hardware = std::thread::hardware_concurrency();

  for (ebq::Problem* problem : {&grid, &graph}) {
    problem->pairCost.form = ebq::PairCostForm::linear;
    problem->pairCost.truncation = 2.0f;
    for (const ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
      SCOPED_TRACE(std::string(problem == &grid ? "grid " : "graph ") +
                   (moves == ebq::MoveKind::swap ? "swap" : "expansion"));
      ebq::Options o;
      o.moves = moves;
      o.maxSweeps = 1;
      const auto run = [&](std::int32_t threads, bool bySize, std::vector<LabelIndex>& labels) {
        o.threads = threads;
        o.threadsBySize = bySize;
        labels.assign(n, -1);
        ebq::Result result;
        ebq::label(*problem, o, labels.data(), result);
        return bitsOf(result.energy);
      };
      std::vector<LabelIndex> one, byDefault;
      const auto energyOne = run(1, false, one);
      const ThreadStarts counted([] {
        ++threadStartsAsked;
        return false;
      });
      EXPECT_EQ(run(8, true, byDefault), energyOne);
      EXPECT_TRUE(byDefault == one);
      // The first moves have 560,000 sites: two threads.
      if (hardware > 1) {
        EXPECT_GT(threadStartsAsked, 0);
      }
    }
  }
}

}  // namespace

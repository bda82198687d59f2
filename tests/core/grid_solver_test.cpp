// The grid solver of the core's grid moves against the general flow network:
// with integer costs and weights both report the minimal source side of
// every move, so whole runs give identical labels and energies; with
// fractional costs a grid run is the same bits for every thread count; and
// the choice of solver is reported, or refused where it cannot run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "core_runs.h"
#include "ebq/labeling.h"
#include "test_hooks.h"

namespace {

using ebq::LabelIndex;
using ebqtest::bitsOf;

struct GridCase {
  const char* name;
  int width, height, labels;
  ebq::PairCostForm form;
  float truncation;  // families only
  bool weights;
  ebq::MoveKind moves;
  // > 0: labels in blocks of this side (the start shifted by half a block
  // from the blocks the data costs favour), so that most moves leave out
  // whole tiles of the grid solver; 0: random.
  int block = 0;
};

// Integer data costs (0..maxData), integer weights (0..3, zeros included),
// an integer pair table that is neither symmetric nor a metric (so clamped
// terms occur), and a random start.
struct Built {
  std::vector<float> data, right, down, table;
  std::vector<LabelIndex> start;
  ebq::Problem problem;
};

Built build(const GridCase& c, unsigned seed, bool integer) {
  Built b;
  std::mt19937 rng(seed);
  const int n = c.width * c.height, L = c.labels;
  const auto value = [&](int high) {
    const float v = static_cast<float>(rng() % (high + 1));
    return integer ? v : v * 0.37f + 0.01f * static_cast<float>(rng() % 7);
  };
  const auto blockLabel = [&](int x, int y) { return (x / c.block + 2 * (y / c.block)) % L; };
  for (int k = 0; k < n * L; ++k) {
    const int s = k % n, x = s % c.width, y = s / c.width;
    b.data.push_back(value(c.block > 0 && blockLabel(x, y) == k / n ? 10 : 40));
  }
  for (int s = 0; s < n; ++s) {
    b.right.push_back(value(3));
    b.down.push_back(value(3));
    const int x = s % c.width, y = s / c.width;
    b.start.push_back(static_cast<LabelIndex>(c.block > 0 ? blockLabel(x + c.block / 2, y)
                                                          : static_cast<int>(rng() % L)));
  }
  for (int a = 0; a < L; ++a)
    for (int l = 0; l < L; ++l) b.table.push_back(a == l ? 0.0f : value(12));
  ebq::Problem& p = b.problem;
  p.numSites = n;
  p.numLabels = L;
  p.data = ebq::DataCostView{b.data.data(), 1, n};  // labels last, as an H x W x L image
  p.neighborhood.form = ebq::NeighborhoodForm::grid;
  p.neighborhood.grid = ebq::GridNeighborhood{c.width, c.height, c.weights ? b.right.data() : nullptr,
                                              c.weights ? b.down.data() : nullptr};
  p.pairCost.form = c.form;
  p.pairCost.table = b.table.data();
  p.pairCost.tableStride = L;
  p.pairCost.scale = integer ? 3.0f : 1.7f;
  p.pairCost.truncation = c.truncation;
  p.initialLabels = b.start.data();
  return b;
}

using Outcome = ebqtest::CoreRun;

Outcome run(const ebq::Problem& p, ebq::MoveKind moves, ebq::Solver solver, int threads = 1,
        bool guard = false) {
  ebq::Options o;
  o.moves = moves;
  o.solver = solver;
  o.threads = threads;
  o.guard = guard;
  return ebqtest::runCore(p, o);
}

const float kNone = 1e30f;
const GridCase kCases[] = {
    {"1x1", 1, 1, 3, ebq::PairCostForm::table, kNone, true, ebq::MoveKind::expansion},
    {"1xn", 1, 37, 4, ebq::PairCostForm::table, kNone, true, ebq::MoveKind::expansion},
    {"nx1", 41, 1, 4, ebq::PairCostForm::linear, 3.0f, false, ebq::MoveKind::swap},
    {"table_expansion", 23, 19, 5, ebq::PairCostForm::table, kNone, true,
     ebq::MoveKind::expansion},
    {"table_swap", 23, 19, 5, ebq::PairCostForm::table, kNone, true, ebq::MoveKind::swap},
    {"truncated_linear", 40, 33, 8, ebq::PairCostForm::linear, 4.0f, true,
     ebq::MoveKind::expansion},
    {"potts_swap", 17, 29, 6, ebq::PairCostForm::potts, kNone, true, ebq::MoveKind::swap},
    {"quadratic_unweighted", 16, 16, 6, ebq::PairCostForm::quadratic, 9.0f, false,
     ebq::MoveKind::expansion},
    {"blocks_swap", 61, 45, 6, ebq::PairCostForm::potts, kNone, true, ebq::MoveKind::swap, 13},
    {"blocks_expansion", 61, 45, 6, ebq::PairCostForm::linear, 3.0f, true,
     ebq::MoveKind::expansion, 13},
};

TEST(GridSolver, IntegerGridsGiveTheLabelsAndEnergiesOfTheGeneralSolver) {
  for (const GridCase& c : kCases)
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const Built b = build(c, seed, true);
      const Outcome grid = run(b.problem, c.moves, ebq::Solver::grid);
      const Outcome general = run(b.problem, c.moves, ebq::Solver::general);
      EXPECT_EQ(grid.result.solver, ebq::Solver::grid);
      EXPECT_EQ(general.result.solver, ebq::Solver::general);
      EXPECT_EQ(grid.labels, general.labels);
      EXPECT_EQ(bitsOf(grid.result.energy), bitsOf(general.result.energy));
      EXPECT_EQ(grid.result.energyPerSweep, general.result.energyPerSweep);
      EXPECT_EQ(grid.result.moves, general.result.moves);
      if (c.width * c.height > 1) {
        EXPECT_LT(grid.result.energy, grid.result.energyBefore);
      }
    }
}

TEST(GridSolver, TheGuardRefusesTheSameMovesOnBothSolvers) {
  // Quadratic costs are no metric: expansion moves are approximated, and the
  // guard refuses the ones that would raise the energy.
  const GridCase c{"guarded", 30, 21, 7, ebq::PairCostForm::quadratic, kNone, true,
                   ebq::MoveKind::expansion};
  const Built b = build(c, 9, true);
  const Outcome grid = run(b.problem, c.moves, ebq::Solver::grid, 1, true);
  const Outcome general = run(b.problem, c.moves, ebq::Solver::general, 1, true);
  EXPECT_EQ(grid.labels, general.labels);
  EXPECT_EQ(grid.result.movesRefused, general.result.movesRefused);
  EXPECT_LE(grid.result.energy, grid.result.energyBefore);
}

TEST(GridSolver, FractionalCostsGiveTheSameBitsOnEveryThreadCount) {
  // Pieces of a few sites, so that small grids are built on several threads.
  const ebqtest::SitesPerPiece pieces(16);
  for (const GridCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Built b = build(c, 5, false);
    const Outcome one = run(b.problem, c.moves, ebq::Solver::grid, 1);
    for (const int threads : {2, 3, 8}) {
      const Outcome many = run(b.problem, c.moves, ebq::Solver::grid, threads);
      EXPECT_EQ(many.labels, one.labels) << threads << " threads";
      EXPECT_EQ(bitsOf(many.result.energy), bitsOf(one.result.energy)) << threads << " threads";
    }
  }
}

TEST(GridSolver, AutoPicksTheGridSolverForGridsAndTheGridSolverNeedsAGrid) {
  const GridCase c{"choice", 6, 5, 3, ebq::PairCostForm::linear, kNone, false,
                   ebq::MoveKind::expansion};
  Built b = build(c, 2, true);
  EXPECT_EQ(run(b.problem, c.moves, ebq::Solver::automatic).result.solver, ebq::Solver::grid);

  // A strip one site wide, which the grid max-flow's tiles would pad to 24
  // times its sites: 'auto' leaves it to the general solver, 'grid' takes it.
  for (const bool tall : {true, false}) {
    const GridCase strip{"strip", tall ? 1 : 40000, tall ? 40000 : 1, 2, ebq::PairCostForm::potts,
                         kNone, false, ebq::MoveKind::expansion};
    const Built s = build(strip, 3, true);
    const Outcome automatic = run(s.problem, strip.moves, ebq::Solver::automatic);
    const Outcome grid = run(s.problem, strip.moves, ebq::Solver::grid);
    EXPECT_EQ(automatic.result.solver, ebq::Solver::general) << tall;
    EXPECT_EQ(grid.result.solver, ebq::Solver::grid) << tall;
    EXPECT_EQ(grid.labels, automatic.labels) << tall;
  }

  // The same sites as pairs: one pair {1, 0}.
  const std::vector<std::int64_t> starts = [&] {
    std::vector<std::int64_t> s(31, 1);
    s[0] = 0;
    return s;
  }();
  const std::int64_t rows[] = {1};
  const double values[] = {2.0};
  b.problem.neighborhood.form = ebq::NeighborhoodForm::pairs;
  b.problem.neighborhood.pairs = ebq::PairListCsc{starts.data(), rows, values, 64, 64};
  EXPECT_EQ(run(b.problem, c.moves, ebq::Solver::automatic).result.solver,
            ebq::Solver::general);
  try {
    run(b.problem, c.moves, ebq::Solver::grid);
    ADD_FAILURE() << "the grid solver ran on pairs";
  } catch (const ebq::Error& e) {
    EXPECT_NE(std::strstr(e.message, "grid solver needs a 4-connected 2-D grid"), nullptr)
        << e.message;
  }
}

TEST(GridSolver, NamesOfTheSolvers) {
  struct Name {
    const char* text;
    bool known;
    ebq::Solver solver;
  };
  const Name names[] = {{"auto", true, ebq::Solver::automatic},
                        {"grid", true, ebq::Solver::grid},
                        {"general", true, ebq::Solver::general},
                        {"Grid", false, ebq::Solver::general},
                        {"", false, ebq::Solver::general}};
  for (const Name& n : names) {
    ebq::Solver s = ebq::Solver::general;
    EXPECT_EQ(ebq::solverFromName(n.text, s), n.known) << n.text;
    if (n.known) {
      EXPECT_EQ(s, n.solver) << n.text;
      EXPECT_STREQ(ebq::solverName(s), n.text);
    }
  }
}

}  // namespace

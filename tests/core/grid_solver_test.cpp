// The grid solver of the core's grid moves against the general flow network:
// with integer costs and weights both report the minimal source side of
// every move, so whole runs give identical labels and energies (on each of
// the grid searches); with
// fractional costs a grid run is the same bits for every thread count; and
// the choice of solver is reported, or refused where it cannot run.
#include <gtest/gtest.h>

#include <cmath>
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
  for (const std::int32_t search : ebqtest::kGridSearches)
  for (const GridCase& c : kCases)
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(ebqtest::gridSearchName(search)) + ", " + c.name + ", seed " +
                   std::to_string(seed));
      const ebqtest::GridSearch chosen(search);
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
    EXPECT_NE(std::strstr(e.message, "grid solver needs a grid"), nullptr) << e.message;
  }
}

// ---- the other connectivities: 8-connected image grids, 6- and 26-connected volumes ----

// Layers of each connectivity as (dx, dy, dz), as the core numbers them.
constexpr int kLayerOffsets[13][3] = {{1, 0, 0},  {0, 1, 0},  {1, 1, 0},  {1, -1, 0}, {0, 0, 1},
                                      {-1, 0, 1}, {1, 0, 1},  {0, -1, 1}, {0, 1, 1},  {-1, -1, 1},
                                      {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
constexpr int kSixOffsets[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

enum class LayerWeights { unit, scalar, layers, layersAtNeighbor };

struct VolumeCase {
  const char* name;
  int width, height, depth, connectivity, labels;
  ebq::PairCostForm form;
  LayerWeights weights;
  ebq::MoveKind moves;
  // > 0: labels in blocks of this side (the start shifted by half a block
  // from the blocks the data costs favour), so that most moves leave out
  // whole tiles of the grid solver; 0: random.
  int block = 0;
};

struct BuiltVolume {
  std::vector<float> data, layers, table;
  std::vector<LabelIndex> start;
  ebq::Problem problem;
};

// Integer data costs, integer layer weights 0..3 (zeros included; NaN where
// a pair would leave the grid, which nothing may read), an integer table
// that is neither symmetric nor a metric; fractional ones when !integer.
BuiltVolume buildVolume(const VolumeCase& c, unsigned seed, bool integer) {
  BuiltVolume b;
  std::mt19937 rng(seed);
  const int n = c.width * c.height * c.depth, L = c.labels;
  const int layerCount = c.connectivity == 8 ? 4 : c.connectivity == 6 ? 3 : 13;
  const auto value = [&](int high) {
    const float v = static_cast<float>(rng() % (high + 1));
    return integer ? v : v * 0.37f + 0.01f * static_cast<float>(rng() % 7);
  };
  const auto blockLabel = [&](int x, int y, int z) {
    return (x / c.block + 2 * (y / c.block) + 3 * (z / c.block)) % L;
  };
  const auto coordinates = [&](int s, int& x, int& y, int& z) {
    x = s % c.width;
    y = s / c.width % c.height;
    z = s / (c.width * c.height);
  };
  for (int k = 0; k < n * L; ++k) {
    int x, y, z;
    coordinates(k % n, x, y, z);
    b.data.push_back(value(c.block > 0 && blockLabel(x, y, z) == k / n ? 10 : 40));
  }
  b.layers.assign(static_cast<std::size_t>(n) * layerCount, std::nanf(""));
  for (int k = 0; k < layerCount; ++k) {
    const int* o = c.connectivity == 6 ? kSixOffsets[k] : kLayerOffsets[k];
    for (int s = 0; s < n; ++s) {
      const int x = s % c.width, y = s / c.width % c.height, z = s / (c.width * c.height);
      const int qx = x + o[0], qy = y + o[1], qz = z + o[2];
      if (qx < 0 || qx >= c.width || qy < 0 || qy >= c.height || qz < 0 || qz >= c.depth)
        continue;
      // The anti-diagonal stored at its other site, as Python's layout has it.
      const bool atNeighbor = c.weights == LayerWeights::layersAtNeighbor && k == 3;
      const int q = qx + qy * c.width + qz * c.width * c.height;
      b.layers[static_cast<std::size_t>(k) * n + (atNeighbor ? q : s)] = value(3);
    }
  }
  for (int s = 0; s < n; ++s) {
    int x, y, z;
    coordinates(s, x, y, z);
    b.start.push_back(static_cast<LabelIndex>(c.block > 0 ? blockLabel(x + c.block / 2, y, z)
                                                          : static_cast<int>(rng() % L)));
  }
  for (int a = 0; a < L; ++a)
    for (int l = 0; l < L; ++l) b.table.push_back(a == l ? 0.0f : value(12));
  ebq::Problem& p = b.problem;
  p.numSites = n;
  p.numLabels = L;
  p.data = ebq::DataCostView{b.data.data(), 1, n};
  p.neighborhood.form = ebq::NeighborhoodForm::grid;
  ebq::GridNeighborhood& g = p.neighborhood.grid;
  g.width = c.width;
  g.height = c.height;
  g.depth = c.depth;
  g.connectivity = c.connectivity;
  if (c.weights == LayerWeights::scalar) g.weight = integer ? 2.0f : 0.85f;
  if (c.weights == LayerWeights::layers || c.weights == LayerWeights::layersAtNeighbor) {
    g.layers = ebq::StridedView{b.layers.data(), 1, n};
    g.antiDiagonalAtNeighbor = c.weights == LayerWeights::layersAtNeighbor;
  }
  p.pairCost.form = c.form;
  p.pairCost.table = b.table.data();
  p.pairCost.tableStride = L;
  p.pairCost.scale = integer ? 3.0f : 1.7f;
  p.pairCost.truncation = 4.0f;
  p.initialLabels = b.start.data();
  return b;
}

using ebq::MoveKind;
using ebq::PairCostForm;
// Every face, edge and corner of volumes and grids, sides of 1, and sizes
// of more than one tile (8 x 8 in a plane, 4 x 4 x 4 in a volume).
const VolumeCase kVolumeCases[] = {
    {"8: 1x1", 1, 1, 1, 8, 3, PairCostForm::table, LayerWeights::layers, MoveKind::expansion},
    {"8: 1xn", 1, 23, 1, 8, 4, PairCostForm::table, LayerWeights::layers, MoveKind::swap},
    {"8: nx1", 29, 1, 1, 8, 4, PairCostForm::linear, LayerWeights::unit, MoveKind::expansion},
    {"8: table", 19, 21, 1, 8, 5, PairCostForm::table, LayerWeights::layersAtNeighbor,
     MoveKind::expansion},
    {"8: table swap", 19, 21, 1, 8, 5, PairCostForm::table, LayerWeights::layers,
     MoveKind::swap},
    {"8: linear", 17, 10, 1, 8, 7, PairCostForm::linear, LayerWeights::scalar,
     MoveKind::expansion},
    {"26 at depth 1", 9, 11, 1, 26, 4, PairCostForm::table, LayerWeights::layers,
     MoveKind::expansion},
    {"6: 1x1x1", 1, 1, 1, 6, 3, PairCostForm::table, LayerWeights::unit, MoveKind::expansion},
    {"6: 1x1xn", 1, 1, 19, 6, 4, PairCostForm::table, LayerWeights::layers, MoveKind::expansion},
    {"6: table", 6, 5, 9, 6, 5, PairCostForm::table, LayerWeights::layers, MoveKind::expansion},
    {"6: table swap", 6, 5, 9, 6, 5, PairCostForm::table, LayerWeights::layers, MoveKind::swap},
    {"6: linear", 9, 3, 5, 6, 6, PairCostForm::linear, LayerWeights::scalar, MoveKind::expansion},
    {"6: potts swap", 5, 7, 6, 6, 4, PairCostForm::potts, LayerWeights::unit, MoveKind::swap},
    {"26: 1x1xn", 1, 1, 13, 26, 3, PairCostForm::table, LayerWeights::layers, MoveKind::swap},
    {"26: 1xnxm", 1, 6, 7, 26, 3, PairCostForm::table, LayerWeights::layersAtNeighbor,
     MoveKind::expansion},
    {"26: table", 5, 6, 9, 26, 5, PairCostForm::table, LayerWeights::layersAtNeighbor,
     MoveKind::expansion},
    {"26: table swap", 5, 6, 9, 26, 5, PairCostForm::table, LayerWeights::layers,
     MoveKind::swap},
    {"26: linear", 7, 5, 5, 26, 6, PairCostForm::linear, LayerWeights::scalar,
     MoveKind::expansion},
    // Moves that leave out whole tiles, next to the tiles they touch on
    // every side (left, above, diagonally, the plane before): blocks of a
    // tile's side, so that a move's sites may fill a tile whose neighbours
    // share only a corner or an edge with it.
    {"8: blocks swap", 61, 45, 1, 8, 6, PairCostForm::table, LayerWeights::layers, MoveKind::swap,
     8},
    {"8: blocks expansion", 61, 45, 1, 8, 6, PairCostForm::linear, LayerWeights::layersAtNeighbor,
     MoveKind::expansion, 8},
    {"6: blocks swap", 19, 17, 14, 6, 5, PairCostForm::table, LayerWeights::layers,
     MoveKind::swap, 4},
    {"26: blocks swap", 19, 17, 14, 26, 5, PairCostForm::table, LayerWeights::layers,
     MoveKind::swap, 4},
    {"26: blocks expansion", 19, 17, 14, 26, 5, PairCostForm::linear, LayerWeights::scalar,
     MoveKind::expansion, 4},
};

TEST(GridSolver, IntegerVolumesAndEightConnectedGridsGiveTheGeneralSolversRuns) {
  for (const std::int32_t search : ebqtest::kGridSearches)
  for (const VolumeCase& c : kVolumeCases)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(ebqtest::gridSearchName(search)) + ", " + c.name + ", seed " +
                   std::to_string(seed));
      const ebqtest::GridSearch chosen(search);
      const BuiltVolume b = buildVolume(c, seed, true);
      const Outcome automatic = run(b.problem, c.moves, ebq::Solver::automatic);
      const Outcome grid = run(b.problem, c.moves, ebq::Solver::grid);
      const Outcome general = run(b.problem, c.moves, ebq::Solver::general);
      EXPECT_EQ(automatic.result.solver, ebq::Solver::grid);
      EXPECT_EQ(grid.result.solver, ebq::Solver::grid);
      EXPECT_EQ(general.result.solver, ebq::Solver::general);
      EXPECT_EQ(grid.labels, general.labels);
      EXPECT_EQ(bitsOf(grid.result.energyBefore), bitsOf(general.result.energyBefore));
      EXPECT_EQ(bitsOf(grid.result.energy), bitsOf(general.result.energy));
      EXPECT_EQ(grid.result.energyPerSweep, general.result.energyPerSweep);
      EXPECT_EQ(grid.result.moves, general.result.moves);
      EXPECT_EQ(automatic.labels, grid.labels);
      if (b.problem.numSites > 1) {
        EXPECT_LT(grid.result.energy, grid.result.energyBefore);
      }
    }
}

// A swap whose sites fill one tile of the grid solver (8 x 8 in a plane,
// 4 x 4 x 4 in a volume) and leave out the tile beside it, in each
// direction of each connectivity: beside it in the row, in the next tile
// row, diagonally (sharing only a corner in a plane), and in the next tile
// plane (sharing a face, an edge or a corner). Every pair weight is 0 but
// that of one pair from the move's tile into the other, and only that pair
// keeps its site in the move at label 0 (data 5 + pair 0 against 4 + 3 for
// label 1): a build that leaves the other tile out loses the pair, and the
// site takes label 1.
TEST(GridSolver, APairIntoATileTheMoveLeavesOutKeepsItsCost) {
  constexpr int L = 3;
  for (const std::int32_t search : ebqtest::kGridSearches)
    for (const int connectivity : {8, 6, 26}) {
      const bool volume = connectivity != 8;
      const int tile = volume ? 4 : 8;
      const int width = 3 * tile, height = (volume ? 3 : 2) * tile, depth = volume ? 2 * tile : 1;
      const int n = width * height * depth;
      const int layerCount = connectivity == 8 ? 4 : connectivity == 6 ? 3 : 13;
      // The move's tile: x and y tile 1 (so that the other may lie on
      // either side), z tile 0.
      const int origin[3] = {tile, volume ? tile : 0, 0};
      for (int k = 0; k < layerCount; ++k) {
        const int* o = connectivity == 6 ? kSixOffsets[k] : kLayerOffsets[k];
        // The step from the move's site a to its neighbour b, towards the
        // later tile of the two in tile order (z, then y, then x).
        const bool later = o[2] != 0 ? o[2] > 0 : o[1] != 0 ? o[1] > 0 : o[0] > 0;
        const int d[3] = {later ? o[0] : -o[0], later ? o[1] : -o[1], later ? o[2] : -o[2]};
        int a[3], bc[3];
        for (int axis = 0; axis < 3; ++axis) {
          const int local = d[axis] > 0 ? tile - 1 : d[axis] < 0 ? 0 : 1;
          a[axis] = origin[axis] + (axis == 2 && !volume ? 0 : local);
          bc[axis] = a[axis] + d[axis];
        }
        const int sa = a[0] + a[1] * width + a[2] * width * height;
        const int sb = bc[0] + bc[1] * width + bc[2] * width * height;
        SCOPED_TRACE(std::string(ebqtest::gridSearchName(search)) + ", " +
                     std::to_string(connectivity) + "-connected, step (" + std::to_string(d[0]) +
                     ", " + std::to_string(d[1]) + ", " + std::to_string(d[2]) + ")");
        const ebqtest::GridSearch chosen(search);
        std::vector<float> data(static_cast<std::size_t>(n) * L, 20.0f);
        std::vector<float> layers(static_cast<std::size_t>(n) * layerCount, 0.0f);
        std::vector<LabelIndex> start(static_cast<std::size_t>(n), 2);
        for (int s = 0; s < n; ++s) {
          const int x = s % width, y = s / width % height, z = s / (width * height);
          const bool inTile = x / tile == origin[0] / tile && y / tile == origin[1] / tile &&
                              z / tile == origin[2] / tile;
          start[s] = inTile ? 0 : 2;
          data[static_cast<std::size_t>(inTile ? 0 : 2) * n + s] = 0.0f;
        }
        data[sa] = 5.0f;
        data[static_cast<std::size_t>(n) + sa] = 4.0f;
        // The pair's weight, at the site its layer starts from.
        layers[static_cast<std::size_t>(k) * n + (later ? sa : sb)] = 1.0f;
        const float table[L * L] = {0, 1, 0, 1, 0, 3, 0, 3, 0};
        ebq::Problem p;
        p.numSites = n;
        p.numLabels = L;
        p.data = ebq::DataCostView{data.data(), 1, n};
        p.neighborhood.form = ebq::NeighborhoodForm::grid;
        ebq::GridNeighborhood& g = p.neighborhood.grid;
        g.width = width;
        g.height = height;
        g.depth = depth;
        g.connectivity = connectivity;
        g.layers = ebq::StridedView{layers.data(), 1, n};
        p.pairCost.form = PairCostForm::table;
        p.pairCost.table = table;
        p.pairCost.tableStride = L;
        p.pairCost.scale = 1.0f;
        p.initialLabels = start.data();
        const Outcome grid = run(p, MoveKind::swap, ebq::Solver::grid);
        const Outcome general = run(p, MoveKind::swap, ebq::Solver::general);
        EXPECT_EQ(general.labels[sa], 0);
        EXPECT_EQ(grid.labels, general.labels);
        EXPECT_EQ(bitsOf(grid.result.energy), bitsOf(general.result.energy));
      }
    }
}

TEST(GridSolver, GuardedVolumeRunsRefuseTheSameMovesOnBothSolvers) {
  for (const int connectivity : {8, 6, 26}) {
    SCOPED_TRACE(connectivity);
    const VolumeCase c{"guarded", 7, 6, connectivity == 8 ? 1 : 5, connectivity, 6,
                       PairCostForm::quadratic, LayerWeights::layers, MoveKind::expansion};
    const BuiltVolume b = buildVolume(c, 4, true);
    const Outcome grid = run(b.problem, c.moves, ebq::Solver::grid, 1, true);
    const Outcome general = run(b.problem, c.moves, ebq::Solver::general, 1, true);
    EXPECT_EQ(grid.labels, general.labels);
    EXPECT_EQ(grid.result.movesRefused, general.result.movesRefused);
    EXPECT_EQ(bitsOf(grid.result.energy), bitsOf(general.result.energy));
  }
}

TEST(GridSolver, FractionalVolumesGiveTheSameBitsOnEveryThreadCount) {
  // Pieces of a few sites, so that grids of a few tile rows or planes are
  // built on several threads.
  const ebqtest::SitesPerPiece pieces(16);
  const VolumeCase cases[] = {
      {"8", 13, 35, 1, 8, 5, PairCostForm::table, LayerWeights::layersAtNeighbor,
       MoveKind::expansion},
      {"8 swap", 21, 27, 1, 8, 5, PairCostForm::linear, LayerWeights::layers, MoveKind::swap},
      {"6", 6, 5, 15, 6, 5, PairCostForm::table, LayerWeights::layers, MoveKind::expansion},
      {"6 swap", 5, 9, 13, 6, 4, PairCostForm::potts, LayerWeights::scalar, MoveKind::swap},
      {"26", 5, 6, 14, 26, 5, PairCostForm::table, LayerWeights::layersAtNeighbor,
       MoveKind::expansion},
      {"26 swap", 6, 5, 13, 26, 4, PairCostForm::linear, LayerWeights::layers, MoveKind::swap},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltVolume b = buildVolume(c, 6, false);
    const Outcome one = run(b.problem, c.moves, ebq::Solver::grid, 1);
    EXPECT_EQ(one.result.solver, ebq::Solver::grid);
    for (const int threads : {2, 3, 8}) {
      const Outcome many = run(b.problem, c.moves, ebq::Solver::grid, threads);
      EXPECT_EQ(many.labels, one.labels) << threads << " threads";
      EXPECT_EQ(bitsOf(many.result.energy), bitsOf(one.result.energy)) << threads << " threads";
      EXPECT_EQ(many.result.energyPerSweep, one.result.energyPerSweep) << threads << " threads";
    }
  }
}

TEST(GridSolver, AutoLeavesThinVolumesAndStripsToTheGeneralSolver) {
  // Tiles of 4 x 4 x 4 with their ring pad a volume two planes deep to
  // several times its sites, as 8 x 8 tiles pad a strip.
  const VolumeCase cases[] = {
      {"8: strip", 1, 40000, 1, 8, 2, PairCostForm::potts, LayerWeights::unit,
       MoveKind::expansion},
      {"6: two planes", 150, 150, 2, 6, 2, PairCostForm::potts, LayerWeights::unit,
       MoveKind::expansion},
      {"26: a column", 2, 2, 20000, 26, 2, PairCostForm::potts, LayerWeights::unit,
       MoveKind::expansion},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltVolume b = buildVolume(c, 3, true);
    const Outcome automatic = run(b.problem, c.moves, ebq::Solver::automatic);
    const Outcome grid = run(b.problem, c.moves, ebq::Solver::grid);
    EXPECT_EQ(automatic.result.solver, ebq::Solver::general);
    EXPECT_EQ(grid.result.solver, ebq::Solver::grid);
    EXPECT_EQ(grid.labels, automatic.labels);
  }
  // Thick enough: the grid solver.
  const VolumeCase thick{"6: eight planes", 40, 40, 8, 6, 2, PairCostForm::potts,
                         LayerWeights::unit, MoveKind::expansion};
  EXPECT_EQ(run(buildVolume(thick, 3, true).problem, thick.moves, ebq::Solver::automatic)
                .result.solver,
            ebq::Solver::grid);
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

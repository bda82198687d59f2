// Determinism probe for the labelling core's grid solver: grid problems
// (4- and 8-connected image grids, 6- and 26-connected volumes; expansion
// and swap; a strided data table; a pair table, the distance families and
// the guided cost; with and without per-edge or per-layer weights; the
// guard on and off) whose costs and weights are not exact in binary, so
// that every rounding of the moves' networks and searches shows in the
// labels and energies. Each problem runs on 1 and on 4 threads, with pieces
// of a few sites so that the small grids are built in several pieces; the
// two runs must agree, and every build (Release, sanitizers, -O0, clang)
// must print the committed lines of expected_grid_solver.txt exactly (see
// probe_report.h).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ebq/labeling.h"
#include "ebq/testing/move_observer.h"
#include "probe_report.h"
#include "problems.h"

namespace {

using ebq::LabelIndex;

// k / 7 for a random k: rarely exact in single precision.
float inexact(ebqtest::Lcg& rng, std::int32_t limit) {
  return static_cast<float>(rng.below(limit * 64)) / 7.0f;
}

struct GridProblem {
  const char* name;
  std::int32_t width, height, labels;
  ebq::PairCostForm form;
  bool weights;
  ebq::MoveKind moves;
  bool guard;
  std::int32_t depth = 1;
  int connectivity = 4;
  bool antiDiagonalAtNeighbor = false;
};

constexpr GridProblem kProblems[] = {
    {"grid_solver.expansion_table_weighted", 37, 29, 6, ebq::PairCostForm::table, true,
     ebq::MoveKind::expansion, false},
    {"grid_solver.swap_table_weighted", 37, 29, 6, ebq::PairCostForm::table, true,
     ebq::MoveKind::swap, false},
    {"grid_solver.expansion_linear_guarded", 40, 24, 9, ebq::PairCostForm::linear, true,
     ebq::MoveKind::expansion, true},
    {"grid_solver.swap_potts_unit", 21, 33, 5, ebq::PairCostForm::potts, false, ebq::MoveKind::swap,
     false},
    {"grid_solver.expansion_quadratic_guarded", 19, 19, 7, ebq::PairCostForm::quadratic, false,
     ebq::MoveKind::expansion, true},
    {"grid_solver.expansion_guided_row", 61, 1, 4, ebq::PairCostForm::guided, true,
     ebq::MoveKind::expansion, false},
    {"grid_solver.swap_linear_column", 1, 45, 4, ebq::PairCostForm::linear, true,
     ebq::MoveKind::swap, false},
    // Weights per layer (`weights`) or one weight for every pair.
    {"grid_solver.eight_expansion_table_layers", 29, 23, 6, ebq::PairCostForm::table, true,
     ebq::MoveKind::expansion, false, 1, 8, true},
    {"grid_solver.eight_swap_linear_scalar", 23, 27, 5, ebq::PairCostForm::linear, false,
     ebq::MoveKind::swap, false, 1, 8},
    {"grid_solver.six_expansion_table_layers", 9, 7, 6, ebq::PairCostForm::table, true,
     ebq::MoveKind::expansion, false, 10, 6},
    {"grid_solver.six_swap_potts_scalar", 10, 6, 4, ebq::PairCostForm::potts, false,
     ebq::MoveKind::swap, false, 9, 6},
    {"grid_solver.twentysix_expansion_linear_guarded", 7, 6, 5, ebq::PairCostForm::linear,
     true, ebq::MoveKind::expansion, true, 9, 26, true},
    {"grid_solver.twentysix_swap_table_layers", 6, 7, 5, ebq::PairCostForm::table, true,
     ebq::MoveKind::swap, false, 9, 26},
};

struct Outcome {
  std::vector<std::int32_t> labels;
  ebq::Result result;
};

Outcome run(const GridProblem& g, std::int32_t threads) {
  ebqtest::Lcg rng(static_cast<std::uint32_t>(g.width * 131 + g.height * 7 + g.labels));
  const std::int32_t n = g.width * g.height * g.depth, L = g.labels;
  std::vector<float> data, right, down, table, guide;
  for (std::int32_t k = 0; k < n * L; ++k) data.push_back(inexact(rng, 20));
  for (std::int32_t s = 0; s < n; ++s) {
    right.push_back(0.05f + inexact(rng, 3) / 9.0f);
    down.push_back(0.05f + inexact(rng, 3) / 9.0f);
    guide.push_back(inexact(rng, 4));
  }
  for (std::int32_t a = 0; a < L; ++a)
    for (std::int32_t b = 0; b < L; ++b) table.push_back(a == b ? 0.0f : inexact(rng, 6));
  std::vector<LabelIndex> start;
  for (std::int32_t s = 0; s < n; ++s) start.push_back(static_cast<LabelIndex>(rng.below(L)));
  // The other connectivities' layers (entries that leave the grid too:
  // they are not read).
  const std::int32_t layerCount = g.connectivity == 8 ? 4 : g.connectivity == 6 ? 3 : 13;
  std::vector<float> layers;
  if (g.connectivity != 4)
    for (std::int32_t k = 0; k < n * layerCount; ++k) layers.push_back(0.05f + inexact(rng, 3) / 60.0f);

  ebq::Problem p;
  p.numSites = n;
  p.numLabels = L;
  p.data = ebq::DataCostView{data.data(), 1, n};  // labels last, as an image
  p.neighborhood.form = ebq::NeighborhoodForm::grid;
  if (g.connectivity == 4) {
    p.neighborhood.grid = ebq::GridNeighborhood{g.width, g.height,
                                                g.weights ? right.data() : nullptr,
                                                g.weights ? down.data() : nullptr};
  } else {
    ebq::GridNeighborhood& grid = p.neighborhood.grid;
    grid.width = g.width;
    grid.height = g.height;
    grid.depth = g.depth;
    grid.connectivity = g.connectivity;
    if (g.weights) grid.layers = ebq::StridedView{layers.data(), layerCount, 1};
    else grid.weight = 0.6f;
    grid.antiDiagonalAtNeighbor = g.antiDiagonalAtNeighbor;
  }
  p.pairCost.form = g.form;
  p.pairCost.table = table.data();
  p.pairCost.tableStride = L;
  p.pairCost.scale = 1.0f / 3.0f;
  p.pairCost.truncation = 3.0f;
  p.pairCost.guide = guide.data();
  p.initialLabels = start.data();
  ebq::Options o;
  o.moves = g.moves;
  o.guard = g.guard;
  o.threads = threads;
  o.maxSweeps = 10;
  o.solver = ebq::Solver::grid;
  Outcome out;
  out.labels.resize(static_cast<std::size_t>(n));
  ebq::label(p, o, out.labels.data(), out.result);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ebq::setSitesPerPieceForTesting(64);
  ebqprobe::Report report;
  int disagreements = 0;
  for (const GridProblem& g : kProblems) {
    const Outcome one = run(g, 1);
    const Outcome four = run(g, 4);
    if (four.labels != one.labels ||
        ebqtest::bitsOf(four.result.energy) != ebqtest::bitsOf(one.result.energy)) {
      std::fprintf(stderr, "%s: 4 threads differ from 1\n", g.name);
      ++disagreements;
    }
    if (one.result.solver != ebq::Solver::grid) {
      std::fprintf(stderr, "%s: ran on the %s solver\n", g.name, ebq::solverName(one.result.solver));
      ++disagreements;
    }
    report.add(g.name, one.labels, one.result.energyBefore, one.result.energy);
  }
  const int status = report.finish(argc, argv);
  return disagreements > 0 ? 1 : status;
}

// Label costs in the labelling core: the energy against a plain evaluation,
// every expansion and swap move against the best move found by enumeration,
// the guard, threads, zero costs and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bits.h"
#include "core_problems.h"
#include "core_runs.h"
#include "ebq/flow_graph.h"
#include "ebq/labeling.h"
#include "ebq/testing/move_observer.h"
#include "energy_model.h"
#include "test_hooks.h"

namespace {

using ebq::LabelIndex;
using ebqtest::bitsOf;
using ebqtest::LabelSubset;
using ebqtest::NeighborLists;

// A random problem on a w x h grid or on a random graph over w x h sites,
// with per-label costs and overlapping label subsets.
struct Case {
  ebqtest::CoreCase base;
  bool grid = false;
  NeighborLists lists;
  std::vector<float> perLabel;  // empty: none
  std::vector<LabelSubset> subsets;
  // The subsets in the core's form.
  std::vector<std::int64_t> subsetStarts{0};
  std::vector<LabelIndex> subsetLabels;
  std::vector<float> subsetCosts;

  const ebqtest::Problem& model() const { return base.model; }
  const std::vector<LabelIndex>& start() const { return base.start; }

  ebq::Problem problem() const {
    ebq::Problem p = base.problem(grid);
    p.labelCosts.perLabel = perLabel.empty() ? nullptr : perLabel.data();
    p.labelCosts.subsetCount = static_cast<std::int32_t>(subsetCosts.size());
    p.labelCosts.subsetStarts = subsetStarts.data();
    p.labelCosts.subsetLabels = subsetLabels.data();
    p.labelCosts.subsetCosts = subsetCosts.data();
    return p;
  }

  void addSubset(const std::vector<int>& labels, float cost) {
    subsets.push_back({labels, cost});
    subsetLabels.insert(subsetLabels.end(), labels.begin(), labels.end());
    subsetStarts.push_back(static_cast<std::int64_t>(subsetLabels.size()));
    subsetCosts.push_back(cost);
  }

  double labelEnergy(const std::vector<LabelIndex>& labels) const {
    return ebqtest::plainLabelEnergy<double>(ebqtest::labelSubsetsInOrder(perLabel, subsets),
                                             labels, model().numSites);
  }
  // The whole energy as the core reports it: (data + pair) + label costs,
  // every term single precision, summed in double.
  double energy(const std::vector<LabelIndex>& labels) const {
    const ebqtest::Figures e = ebqtest::plainFigures(model(), lists, labels.data());
    return e.total + labelEnergy(labels);
  }
};

enum class Costs { perLabel, subsets, both };

// Costs are whole numbers when `integral` (every sum exact, so moves can be
// compared with enumerated minima exactly), fractions otherwise. Label costs
// are of the size of the data costs, so that runs drop some labels.
Case makeCase(unsigned seed, bool grid, int w, int h, int labels, bool integral, Costs costs) {
  Case c;
  c.base = ebqtest::coreCase(seed, w, h, labels, integral);
  c.grid = grid;
  c.lists = c.base.lists(grid);
  std::mt19937 rng(seed + 1000);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto value = [&](float scale) {
    const float v = unit(rng) * scale;
    return integral ? std::floor(v) : v;
  };
  if (costs != Costs::subsets)
    for (int l = 0; l < labels; ++l) c.perLabel.push_back(value(12.0f));
  if (costs != Costs::perLabel)
    for (int k = 0; k < 3; ++k) {
      std::vector<int> subset;
      for (int l = 0; l < labels; ++l)
        if (rng() % 2 == 0) subset.push_back(l);
      if (subset.empty()) subset.push_back(static_cast<int>(rng() % labels));
      c.addSubset(subset, value(15.0f));
    }
  return c;
}

const char* costsName(Costs costs) {
  return costs == Costs::perLabel ? "per label" : costs == Costs::subsets ? "subsets" : "both";
}

std::vector<LabelIndex> usedLabels(const std::vector<LabelIndex>& labels, int numLabels) {
  std::vector<LabelIndex> used;
  for (LabelIndex l = 0; l < numLabels; ++l)
    if (std::find(labels.begin(), labels.end(), l) != labels.end()) used.push_back(l);
  return used;
}

TEST(LabelCosts, EnergiesEqualThePlainEvaluation) {
  for (unsigned seed : {1u, 2u, 3u})
    for (bool grid : {true, false})
      for (Costs costs : {Costs::perLabel, Costs::subsets, Costs::both})
        for (ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
          SCOPED_TRACE(std::to_string(seed) + (grid ? " grid " : " graph ") + costsName(costs) +
                       (moves == ebq::MoveKind::expansion ? " expansion" : " swap"));
          const Case c = makeCase(seed, grid, 7, 6, 5, false, costs);
          ebq::Options options;
          options.moves = moves;
          std::vector<LabelIndex> labels(c.model().numSites);
          ebq::Result r;
          ebq::label(c.problem(), options, labels.data(), r);
          const ebqtest::Figures e = ebqtest::plainFigures(c.model(), c.lists, labels.data());
          EXPECT_EQ(bitsOf(r.energyBefore), bitsOf(c.energy(c.start())));
          EXPECT_EQ(bitsOf(r.energy), bitsOf(c.energy(labels)));
          EXPECT_EQ(bitsOf(r.labelEnergy), bitsOf(c.labelEnergy(labels)));
          EXPECT_EQ(bitsOf(r.pairEnergy), bitsOf(e.pair));
          EXPECT_EQ(bitsOf(r.dataEnergy), bitsOf(e.data));
          EXPECT_EQ(r.labelsUsed, usedLabels(labels, c.model().numLabels));
          ASSERT_FALSE(r.energyPerSweep.empty());
          EXPECT_EQ(bitsOf(r.energyPerSweep.back()), bitsOf(r.energy));
        }
}

// Stops a run after its first move.
ebq::ProgressAnswer stopAfterFirstMove(const ebq::Progress&, void*) {
  return ebq::ProgressAnswer::stop;
}

// The lowest energy over every labelling that `free` sites reach by taking
// one of `options` (the others keep `labels`).
double bestOver(const Case& c, const std::vector<LabelIndex>& labels, const std::vector<int>& free,
                const std::vector<int>& options) {
  double best = c.energy(labels);
  std::vector<int> start(labels.begin(), labels.end());
  ebqtest::forEachAssignment(start, free, options, [&](const std::vector<int>& x) {
    const double e = c.energy(std::vector<LabelIndex>(x.begin(), x.end()));
    best = std::min(best, e);
  });
  return best;
}

// Whole-number problems of 8 sites and 4 labels, where every sum is exact:
// the first move of a run (expansion of alpha, or swap of alpha and beta)
// reaches the lowest energy of all the labellings that move could give,
// with the sites hanging straight from each label cost's node (the default
// fan-out) and from trees of two and three levels (fan-outs 2 and 3), with
// the nodes of the costs that every minimum keeps left out (the default) and
// built.
TEST(LabelCosts, EveryMoveIsTheBestMoveOfItsKind) {
  for (bool shortcut : {true, false})
    for (std::int32_t fanOut : {0, 2, 3})
      for (unsigned seed = 1; seed <= 60; ++seed)
        for (bool grid : {true, false}) {
          const ebqtest::LabelCostEveryNode everyNode(shortcut ? 0 : 1);
          const ebqtest::LabelCostFanOut scope(fanOut);
          const Costs costs = seed % 3 == 0   ? Costs::perLabel
                              : seed % 3 == 1 ? Costs::subsets
                                              : Costs::both;
          Case c = makeCase(seed, grid, 4, 2, 4, true, costs);
          const int L = c.model().numLabels;
          std::mt19937 rng(seed);
          // Starts with few labels as well, so that moves bring labels in.
          if (seed % 2 == 0)
            for (LabelIndex& l : c.base.start) l = static_cast<LabelIndex>(rng() % 2);
          for (ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
            const bool expansion = moves == ebq::MoveKind::expansion;
            SCOPED_TRACE(std::to_string(seed) + (grid ? " grid " : " graph ") + costsName(costs) +
                         (expansion ? " expansion" : " swap") + ", fan-out " +
                         std::to_string(fanOut) + (shortcut ? "" : ", every node built"));
            // The move: alpha first in the order; a swap's beta last, with
            // alpha < beta and one of them held, so that (alpha, beta) is the
            // first swap of the sweep.
            LabelIndex alpha = static_cast<LabelIndex>(rng() % L), beta = -1;
            if (!expansion) {
              alpha = std::min(*std::min_element(c.start().begin(), c.start().end()), L - 2);
              beta = alpha + 1 + static_cast<LabelIndex>(rng() % (L - 1 - alpha));
            }
            std::vector<LabelIndex> order{alpha};
            for (LabelIndex l = 0; l < L; ++l)
              if (l != alpha && l != beta) order.push_back(l);
            if (!expansion) order.push_back(beta);
            ebq::Options options;
            options.moves = moves;
            options.labelOrder = order.data();
            options.progress = stopAfterFirstMove;
            std::vector<LabelIndex> labels(c.model().numSites);
            ebq::Result r;
            ebq::label(c.problem(), options, labels.data(), r);
            ASSERT_EQ(r.moves, 1);

            std::vector<int> free;
            for (int s = 0; s < c.model().numSites; ++s)
              if (expansion ? c.start()[s] != alpha
                            : (c.start()[s] == alpha || c.start()[s] == beta))
                free.push_back(s);
            double best;
            if (expansion) {
              // Each free site keeps its label or takes alpha.
              best = c.energy(c.start());
              ebqtest::forEachAssignment(std::vector<int>(c.model().numSites, 0), free, {0, 1},
                                         [&](const std::vector<int>& take) {
                                           std::vector<LabelIndex> x = c.start();
                                           for (int s : free)
                                             if (take[s] == 1) x[s] = alpha;
                                           best = std::min(best, c.energy(x));
                                         });
            } else {
              best = bestOver(c, c.start(), free, {alpha, beta});
            }
            EXPECT_EQ(r.energy, best);
            EXPECT_EQ(r.energy, c.energy(labels));
          }

          // Whole runs never raise the energy, and the guard, which counts the
          // label costs, refuses none of these exact moves (a guard blind to
          // them would refuse the moves that give up a label for more data
          // cost).
          for (ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
            ebq::Options options;
            options.moves = moves;
            std::vector<LabelIndex> plain(c.model().numSites), guarded(c.model().numSites);
            ebq::Result r, g;
            ebq::label(c.problem(), options, plain.data(), r);
            options.guard = true;
            ebq::label(c.problem(), options, guarded.data(), g);
            double previous = r.energyBefore;
            for (double e : r.energyPerSweep) {
              EXPECT_LE(e, previous);
              previous = e;
            }
            EXPECT_EQ(g.movesRefused, 0);
            EXPECT_EQ(guarded, plain);
          }
        }
}

// A label that saves less data cost than it costs is given up; the guard
// takes that move although the data cost of the changed sites rises.
TEST(LabelCosts, ALabelNotWorthItsCostIsGivenUp) {
  // Four sites in a row, no pair cost; label 1 is cheaper at site 0 by 1.
  const std::vector<float> data = {1, 0, 0, 1, 0, 1, 0, 1};  // site-major, 2 labels
  const std::vector<float> zeroPairs = {0, 0, 0, 0};
  const std::vector<LabelIndex> start = {1, 0, 0, 0};
  struct Row {
    float cost;
    bool guard;
    std::vector<LabelIndex> labels;
    double energy;
  } rows[] = {
      {0.0f, true, {1, 0, 0, 0}, 0.0f},
      {0.5f, true, {1, 0, 0, 0}, 0.5f},
      {1.5f, true, {0, 0, 0, 0}, 1.0f},
      {1.5f, false, {0, 0, 0, 0}, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.cost) + (row.guard ? " guarded" : ""));
    ebq::Problem p;
    p.numSites = 4;
    p.numLabels = 2;
    p.data = ebq::DataCostView{data.data(), 2, 1};
    p.neighborhood.form = ebq::NeighborhoodForm::grid;
    p.neighborhood.grid = ebq::GridNeighborhood{4, 1, nullptr, nullptr};
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = zeroPairs.data();
    p.pairCost.tableStride = 2;
    p.initialLabels = start.data();
    const std::vector<float> perLabel = {0.0f, row.cost};
    p.labelCosts.perLabel = perLabel.data();
    ebq::Options options;
    options.guard = row.guard;
    std::vector<LabelIndex> labels(4);
    ebq::Result r;
    ebq::label(p, options, labels.data(), r);
    EXPECT_EQ(labels, row.labels);
    EXPECT_EQ(r.energy, row.energy);
    EXPECT_EQ(r.movesRefused, 0);
  }
}

// The number of nodes of the last network a move built.
std::int32_t lastNetworkNodes = 0;
void countNodes(const ebq::FlowGraph& network) { lastNetworkNodes = network.nodeCount(); }

// A Potts problem of w x 1 sites and L labels (site-major data, pair
// weights `right`) from `start`, with the cost `cost` for every label.
struct RowProblem {
  std::vector<float> data, right, pair, perLabel;
  std::vector<LabelIndex> start;

  ebq::Problem problem() const {
    const auto L = static_cast<LabelIndex>(perLabel.size());
    ebq::Problem p = ebqtest::unitGrid(static_cast<std::int32_t>(start.size()), 1, L, data);
    p.neighborhood.grid.rightWeights = right.data();
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = pair.data();
    p.pairCost.tableStride = L;
    p.initialLabels = start.data();
    p.labelCosts.perLabel = perLabel.data();
    return p;
  }
};

RowProblem rowProblem(std::vector<float> data, std::vector<float> right, int L, float cost,
                      std::vector<LabelIndex> start) {
  RowProblem r{std::move(data), std::move(right), std::vector<float>(L * L, 1.0f),
               std::vector<float>(L, cost), std::move(start)};
  for (int l = 0; l < L; ++l) r.pair[l * L + l] = 0.0f;
  return r;
}

// The first move of a run with labels in the order 0, 1, ...: the labels
// it gives and the number of nodes of its network (0: it built none).
std::int32_t firstMoveNodes(const RowProblem& row, std::vector<LabelIndex>& labels) {
  std::vector<LabelIndex> order(row.perLabel.size());
  for (std::size_t l = 0; l < order.size(); ++l) order[l] = static_cast<LabelIndex>(l);
  ebq::Options options;
  options.labelOrder = order.data();
  options.progress = stopAfterFirstMove;
  lastNetworkNodes = 0;
  ebq::setMoveNetworkObserver(countNodes);
  const ebqtest::CoreRun r = ebqtest::runCore(row.problem(), options);
  ebq::setMoveNetworkObserver(nullptr);
  EXPECT_EQ(r.result.moves, 1);
  labels = r.labels;
  return lastNetworkNodes;
}

// A label whose sites save more than its cost, whatever the other sites do,
// is kept by every minimum of the move: its term gets no node, and the move
// ends as it does with the node. Four sites in a row, Potts, weight 1 between
// sites 0 and 1, w between 1 and 2, 0 between 2 and 3. Sites 0 and 1 hold
// label 1, which saves 3 at each of them; site 2 holds label 2 and takes
// label 0 in the expansion of label 0. Keeping label 1 then costs its cost
// and w at the pair (1, 2): the move keeps it while its cost is below 6 - w,
// and leaves out its node when it is below by more than the margin for
// rounding. (A bound blind to the arc that the pair (1, 2) leads into label
// 1's sites would leave it out at w = 4, and keep the label.)
TEST(LabelCosts, AKeptLabelCertainToStayGetsNoNode) {
  const std::vector<float> data = {3, 0, 20, 3, 0, 20, 0, 20, 20, 0, 20, 20};  // site-major
  struct Row {
    float w, cost;
    std::int32_t nodes;  // of the move's network: 3 sites, label 2's node, label 1's if built
    std::vector<LabelIndex> labels;
  } rows[] = {
      {1.0f, 4.0f, 4, {1, 1, 0, 0}},
      {1.0f, 4.9995f, 5, {1, 1, 0, 0}},
      {1.0f, 5.5f, 5, {0, 0, 0, 0}},
      {4.0f, 1.5f, 4, {1, 1, 0, 0}},
      {4.0f, 5.0f, 5, {0, 0, 0, 0}},
  };
  for (const Row& row : rows)
    for (bool shortcut : {true, false}) {
      SCOPED_TRACE(std::to_string(row.w) + " " + std::to_string(row.cost) +
                   (shortcut ? "" : ", every node built"));
      const ebqtest::LabelCostEveryNode scope(shortcut ? 0 : 1);
      std::vector<LabelIndex> labels;
      const std::int32_t nodes = firstMoveNodes(
          rowProblem(data, {1.0f, row.w, 0.0f, 0.0f}, 3, row.cost, {1, 1, 2, 0}), labels);
      EXPECT_EQ(nodes, shortcut ? row.nodes : 5);
      EXPECT_EQ(labels, row.labels);
    }
}

// The expansion of a label no site holds needs no network when no set of
// sites can gain its cost by taking it. Two sites without pair costs hold
// labels 1 and 2, which save a and b against label 0; every label costs 3.
// Taking label 0 pays 3 and saves the cost of each label given up, so the
// move turns both sites to 0 when a + b < 3, keeps both otherwise, and needs
// no network when a + b > 3 by more than the margin for rounding. (A bound
// blind to the labels a move gives up would skip the first row.)
TEST(LabelCosts, AnExpansionThatCannotPayItsCostNeedsNoNetwork) {
  struct Row {
    float a, b;
    bool built;
    std::vector<LabelIndex> labels;
  } rows[] = {
      {1.0f, 1.0f, true, {0, 0}},
      {2.0f, 2.0f, false, {1, 2}},
      {1.5f, 1.5003f, true, {1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.a) + " " + std::to_string(row.b));
    std::vector<LabelIndex> labels;
    const std::int32_t nodes = firstMoveNodes(
        rowProblem({row.a, 0, 20, row.b, 20, 0}, {0.0f, 0.0f}, 3, 3.0f, {1, 2}), labels);
    EXPECT_EQ(nodes > 0, row.built);
    EXPECT_EQ(labels, row.labels);
  }
}

using ebqtest::CoreRun;
using ebqtest::expectSameRun;

CoreRun run(const ebq::Problem& p, ebq::MoveKind moves, std::int32_t threads) {
  ebq::Options options;
  options.moves = moves;
  options.threads = threads;
  options.guard = true;
  return ebqtest::runCore(p, options);
}

// Costs of 0 are no costs: the same bits as a problem without label costs.
// Positive costs give the same bits on every thread count (the grid's moves
// built in pieces of 4 sites).
TEST(LabelCosts, ZeroCostsAreNoCostsAndThreadsChangeNoBit) {
  for (bool grid : {true, false})
    for (ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
      SCOPED_TRACE(std::string(grid ? "grid" : "graph") +
                   (moves == ebq::MoveKind::expansion ? " expansion" : " swap"));
      Case c = makeCase(7, grid, 12, 10, 5, false, Costs::both);
      Case zero = c;
      std::fill(zero.perLabel.begin(), zero.perLabel.end(), 0.0f);
      std::fill(zero.subsetCosts.begin(), zero.subsetCosts.end(), 0.0f);
      ebq::Problem none = c.problem();
      none.labelCosts = ebq::LabelCosts{};
      EXPECT_FALSE(ebq::hasLabelCosts(zero.problem()));
      EXPECT_TRUE(ebq::hasLabelCosts(c.problem()));
      const CoreRun withZero = run(zero.problem(), moves, 1);
      expectSameRun(withZero, run(none, moves, 1));
      EXPECT_EQ(withZero.result.labelEnergy, 0.0);

      CoreRun one, three;
      {
        const ebqtest::SitesPerPiece pieces(4);
        one = run(c.problem(), moves, 1);
        three = run(c.problem(), moves, 3);
      }
      expectSameRun(one, three);
      EXPECT_GT(one.result.labelEnergy, 0.0);
      // Label costs take the general network (their nodes are no grid);
      // costs of 0 leave a grid on the grid solver, and asking for the grid
      // solver with label costs is refused.
      EXPECT_EQ(one.result.solver, ebq::Solver::general);
      EXPECT_EQ(withZero.result.solver, grid ? ebq::Solver::grid : ebq::Solver::general);
      if (grid) {
        ebq::Options options;
        options.solver = ebq::Solver::grid;
        std::vector<LabelIndex> labels(static_cast<std::size_t>(c.model().numSites));
        ebq::Result r;
        try {
          ebq::label(c.problem(), options, labels.data(), r);
          ADD_FAILURE() << "the grid solver with label costs was not refused";
        } catch (const ebq::Error& e) {
          EXPECT_STREQ(e.message,
                       "The grid solver has no label costs (their extra nodes are no grid); a "
                       "problem with label costs runs on the general solver");
        }
      }
    }
}

TEST(LabelCosts, RefusesCostsAndSubsetsItCannotUse) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const char* invalid = "Label costs must be finite and not negative";
  const char* malformed =
      "Label subsets need starts rising from 0, and every subset at least one label";
  const char* badLabel = "A label subset must name labels in 0 to numLabels - 1, each at most once";
  struct Row {
    const char* name;
    std::vector<float> perLabel;
    std::vector<std::int64_t> starts;
    std::vector<LabelIndex> labels;
    std::vector<float> costs;
    const char* message;
  } rows[] = {
      {"NaN per label", {1, kNaN, 0}, {0}, {}, {}, invalid},
      {"Inf per label", {kInf, 1, 0}, {0}, {}, {}, invalid},
      {"negative per label", {0, 0, -1}, {0}, {}, {}, invalid},
      {"negative subset", {}, {0, 2}, {0, 1}, {-0.5f}, invalid},
      {"NaN subset", {}, {0, 1, 2}, {0, 1}, {1, kNaN}, invalid},
      {"empty subset", {}, {0, 1, 1}, {2}, {1, 1}, malformed},
      {"starts not from 0", {}, {1, 2}, {0, 1}, {1}, malformed},
      {"label out of range", {}, {0, 2}, {0, 3}, {1}, badLabel},
      {"negative label", {}, {0, 1}, {-1}, {1}, badLabel},
      {"label named twice", {}, {0, 3}, {1, 2, 1}, {1}, badLabel},
  };
  const std::vector<float> data(4 * 3, 1.0f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ebq::Problem p = ebqtest::unitGrid(2, 2, 3, data);
    p.labelCosts.perLabel = row.perLabel.empty() ? nullptr : row.perLabel.data();
    p.labelCosts.subsetCount = static_cast<std::int32_t>(row.costs.size());
    p.labelCosts.subsetStarts = row.starts.data();
    p.labelCosts.subsetLabels = row.labels.data();
    p.labelCosts.subsetCosts = row.costs.data();
    std::vector<LabelIndex> labels(4, 7);
    ebq::Result r;
    try {
      ebq::label(p, ebq::Options{}, labels.data(), r);
      ADD_FAILURE() << "not refused";
    } catch (const ebq::Error& e) {
      EXPECT_STREQ(e.message, row.message);
    }
    EXPECT_EQ(labels, std::vector<LabelIndex>(4, 7));
  }
}

}  // namespace

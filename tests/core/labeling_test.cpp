// The labelling core: every neighbourhood form and pair-cost form against a
// plain evaluation of the energy, the engine's own drivers, the move guard,
// forbidden labels, cancelling, seeded orders and threads.
#include "ebq/labeling.h"
#include "ebq/optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bits.h"
#include "core_problems.h"
#include "energy_model.h"

namespace {

using ebq::LabelIndex;
using ebq::SiteIndex;
using ebqtest::bitsOf;
using ebqtest::NeighborLists;
using ebqtest::unitGrid;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A problem as the core sees it plus the model of the same problem.
using Case = ebqtest::CoreCase;
Case makeCase(unsigned seed, int w, int h, int labels) {
  return ebqtest::coreCase(seed, w, h, labels);
}

// The engine's own driver on the same problem, for comparison.
float engineRun(ebq::DUvuverovuzizu& optimizer, const Case& c, bool expansion,
                std::vector<LabelIndex>& labels) {
  optimizer.setDataCostTable(c.model.data.data());
  optimizer.setPairCostTable(c.model.pair.data());
  for (SiteIndex s = 0; s < c.model.numSites; ++s) optimizer.labeling[s] = c.start[s];
  const float e = expansion ? optimizer.runExpansion(100) : optimizer.runSwap(100);
  labels.assign(optimizer.labeling, optimizer.labeling + c.model.numSites);
  return e;
}

// Figures in double against the plain evaluation in double; with
// singlePrecisionFigures, the plain evaluation in float and the engine's own
// drivers, whose sweep rule compares the same single-precision totals.
TEST(Core, BothNeighbourhoodsEqualThePlainEnergyAndTheEngineDrivers) {
  for (bool grid : {true, false})
    for (bool expansion : {true, false}) {
      SCOPED_TRACE(std::string(grid ? "grid" : "pairs") + (expansion ? ", expansion" : ", swap"));
      const Case c = makeCase(11, 7, 6, 5);
      const NeighborLists lists = grid
                                      ? ebqtest::gridLists(7, 6, c.right, c.down)
                                      : ebqtest::generalGraphLists(c.model.numSites, c.model.edges);
      ebq::Options options;
      options.moves = expansion ? ebq::MoveKind::expansion : ebq::MoveKind::swap;
      std::vector<LabelIndex> labels(c.model.numSites), single(c.model.numSites);
      ebq::Result r, s;
      ebq::label(c.problem(grid), options, labels.data(), r);
      options.singlePrecisionFigures = true;
      ebq::label(c.problem(grid), options, single.data(), s);

      const ebqtest::Figures before = ebqtest::plainFigures(c.model, lists, c.start.data());
      const ebqtest::Figures after = ebqtest::plainFigures(c.model, lists, labels.data());
      EXPECT_EQ(bitsOf(r.energyBefore), bitsOf(before.total));
      EXPECT_EQ(bitsOf(r.energy), bitsOf(after.total));
      EXPECT_EQ(bitsOf(r.pairEnergy), bitsOf(after.pair));
      EXPECT_EQ(bitsOf(r.dataEnergy), bitsOf(after.data));
      ASSERT_EQ(r.energyPerSweep.size(), static_cast<std::size_t>(r.sweeps));
      EXPECT_EQ(bitsOf(r.energyPerSweep.back()), bitsOf(r.energy));
      EXPECT_EQ(r.stopReason, ebq::StopReason::converged);
      EXPECT_LT(r.energy, r.energyBefore);
      // Fractional costs: the float sums differ from the double ones.
      EXPECT_NE(bitsOf(r.energy), bitsOf(static_cast<double>(s.energy)));

      EXPECT_TRUE(ebqtest::sameEnergy(s.energyBefore,
                                      ebqtest::totalEnergy(c.model, lists, c.start.data())));
      EXPECT_TRUE(ebqtest::sameEnergy(s.energy,
                                      ebqtest::totalEnergy(c.model, lists, single.data())));
      EXPECT_TRUE(ebqtest::sameEnergy(s.pairEnergy,
                                      ebqtest::pairEnergy(c.model, lists, single.data())));
      EXPECT_TRUE(ebqtest::sameEnergy(s.dataEnergy, ebqtest::dataEnergy(c.model, single.data())));
      ASSERT_EQ(s.energyPerSweep.size(), static_cast<std::size_t>(s.sweeps));
      EXPECT_EQ(bitsOf(s.energyPerSweep.back()), bitsOf(s.energy));

      std::vector<LabelIndex> engineLabels;
      float engineEnergy;
      if (grid) {
        ebq::DUvuverovuzizuGridGraph g(7, 6, 5);
        g.setEdgeWeights(c.down.data(), c.right.data());
        engineEnergy = engineRun(g, c, expansion, engineLabels);
      } else {
        ebq::DUvuverovuzizuGeneralGraph g(c.model.numSites, 5);
        for (const auto& e : c.model.edges) g.addNeighborPair(e.a, e.b, e.weight);
        engineEnergy = engineRun(g, c, expansion, engineLabels);
      }
      EXPECT_EQ(single, engineLabels);
      EXPECT_TRUE(ebqtest::sameEnergy(s.energy, engineEnergy));
      EXPECT_EQ(labels, engineLabels);  // no sweep here that only one precision sees lower
    }
}

// Sanitizer builds run the closed forms below on fewer sites.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Problems whose figures are known in closed form: every term is the same
// float, so the exact energy is the count of terms times that float, which
// double holds exactly (fewer than 2^29 terms of a 24-bit significand). A
// running sum in single precision misses it by whole percents.
TEST(Core, FiguresAreExactToDoubleRoundingOfTheirTerms) {
  const float tenth = 0.1f;
  struct Case {
    const char* name;
    std::int32_t width, height;
    bool stripes;       // two labels in vertical stripes one site wide, else one label
    double energy;      // the closed form
  } cases[] = {
      // 16e6 sites of data cost single(0.1), one label.
      {"4000 x 4000 of one label", 4000, 4000, false, 1600000.0238418579},
      {"1000 x 1000 of one label", 1000, 1000, false, 100000.00149011612},
      // Stripes: label x % 2 costs 0, the other label 1; Potts of scale
      // single(0.1). Every site keeps its stripe (a change pays 1 of data to
      // save at most 0.1 of pairs), so the energy is height x (width - 1)
      // horizontal pairs of 0.1f.
      {"2000 x 2000 stripes", 2000, 2000, true, 2000.0 * 1999.0 * static_cast<double>(tenth)},
      {"300 x 400 stripes", 300, 400, true, 400.0 * 299.0 * static_cast<double>(tenth)},
  };
  for (const Case& c : cases) {
    const std::int64_t sites = static_cast<std::int64_t>(c.width) * c.height;
    if (kSanitized && sites > 1000000) continue;
    SCOPED_TRACE(c.name);
    const LabelIndex L = c.stripes ? 2 : 1;
    std::vector<float> data(static_cast<std::size_t>(sites * L), tenth);
    if (c.stripes)
      for (std::int64_t s = 0; s < sites; ++s)
        for (LabelIndex l = 0; l < L; ++l)
          data[static_cast<std::size_t>(s * L + l)] = l == (s % c.width) % 2 ? 0.0f : 1.0f;
    ebq::Problem p = unitGrid(c.width, c.height, L, data);
    p.pairCost.form = ebq::PairCostForm::potts;
    p.pairCost.scale = tenth;
    ebq::Options o;
    o.threads = 2;
    std::vector<LabelIndex> labels(static_cast<std::size_t>(sites));
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    EXPECT_EQ(r.energy, c.energy);
    EXPECT_EQ(r.energyBefore, c.energy);
    EXPECT_EQ(r.energyPerSweep, std::vector<double>{c.energy});
    EXPECT_EQ(r.dataEnergy + r.pairEnergy, c.energy);
    EXPECT_EQ(c.stripes ? r.pairEnergy : r.dataEnergy, c.energy);
    EXPECT_EQ(r.stopReason, ebq::StopReason::converged);
    // The plug-ins' single-precision figures of the same problem are far off.
    o.singlePrecisionFigures = true;
    ebq::label(p, o, labels.data(), r);
    EXPECT_GT(std::fabs(r.energy - c.energy), 1e-4 * c.energy);
  }
}

// The distance families equal the tables of their values, and the
// column-major table form equals the row-major one.
TEST(Core, PairCostFamiliesAndTableLayoutsGiveTheBitsOfTheirTables) {
  struct Family {
    ebq::PairCostForm form;
    float scale, truncation;
    const char* name;
  } families[] = {
      {ebq::PairCostForm::potts, 1.7f, kInf, "potts"},
      {ebq::PairCostForm::linear, 0.3f, kInf, "linear"},
      {ebq::PairCostForm::linear, 0.9f, 2.0f, "truncated linear"},
      {ebq::PairCostForm::quadratic, 0.45f, 4.0f, "truncated quadratic"},
      {ebq::PairCostForm::quadratic, 0.2f, kInf, "quadratic"},
  };
  Case c = makeCase(5, 6, 5, 6);
  const int L = c.model.numLabels;
  for (const Family& f : families)
    for (bool grid : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (grid ? ", grid" : ", pairs"));
      // The model's table: scale * min(distance, truncation) in float.
      for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) {
          const int d = a > b ? a - b : b - a;
          const float dist = f.form == ebq::PairCostForm::potts    ? (d != 0 ? 1.0f : 0.0f)
                             : f.form == ebq::PairCostForm::linear ? static_cast<float>(d)
                                                                   : static_cast<float>(d * d);
          c.model.pair[a * L + b] = f.scale * (dist < f.truncation ? dist : f.truncation);
        }
      ebq::Options options;
      options.guard = true;
      std::vector<LabelIndex> fromTable(c.model.numSites), fromFamily(c.model.numSites),
          fromColumnMajor(c.model.numSites);
      ebq::Result tableResult, familyResult, columnResult;
      ebq::label(c.problem(grid), options, fromTable.data(), tableResult);

      ebq::Problem family = c.problem(grid);
      family.pairCost = ebq::PairCost{};
      family.pairCost.form = f.form;
      family.pairCost.scale = f.scale;
      family.pairCost.truncation = f.truncation;
      ebq::label(family, options, fromFamily.data(), familyResult);

      std::vector<float> columnMajor(L * L);
      for (int a = 0; a < L; ++a)
        for (int b = 0; b < L; ++b) columnMajor[a + b * L] = c.model.pair[a * L + b];
      ebq::Problem strided = c.problem(grid);
      strided.pairCost.table = columnMajor.data();
      strided.pairCost.tableStride = 1;
      strided.pairCost.tableLabel2Stride = L;
      ebq::label(strided, options, fromColumnMajor.data(), columnResult);

      EXPECT_EQ(fromFamily, fromTable);
      EXPECT_EQ(fromColumnMajor, fromTable);
      EXPECT_EQ(bitsOf(familyResult.energy), bitsOf(tableResult.energy));
      EXPECT_EQ(bitsOf(columnResult.energy), bitsOf(tableResult.energy));
      const NeighborLists lists = grid
                                      ? ebqtest::gridLists(6, 5, c.right, c.down)
                                      : ebqtest::generalGraphLists(c.model.numSites, c.model.edges);
      EXPECT_EQ(bitsOf(familyResult.energy),
                bitsOf(ebqtest::plainFigures(c.model, lists, fromFamily.data()).total));
    }
}

// A swap move whose current assignment has a clamped pair term: labels 0 and
// 1, pair table with V(1,1) = 10 (not a semi-metric). Sites 1 (label 0) and
// 0 (label 1) cost 1 together; the network overstates the current mix by 8
// and moves both sites to label 0, at energy 5. The guard keeps the old
// labels.
TEST(Core, TheGuardRefusesAMoveThatWouldRaiseTheEnergy) {
  const std::vector<float> pair = {0, 1, 1, 10};
  const std::vector<float> data = {5, 0, 0, 0};  // site 0: label 0 costs 5
  const std::vector<std::int64_t> starts = {0, 1, 1}, rows = {1};
  const std::vector<double> values = {1.0};
  const std::vector<LabelIndex> start = {1, 0};
  for (bool guard : {false, true}) {
    ebq::Problem p;
    p.numSites = 2;
    p.numLabels = 2;
    p.data = ebq::DataCostView{data.data(), 2, 1};
    p.neighborhood.pairs = ebq::PairListCsc{starts.data(), rows.data(), values.data(), 64, 64};
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = pair.data();
    p.pairCost.tableStride = 2;
    p.initialLabels = start.data();
    ebq::Options o;
    o.moves = ebq::MoveKind::swap;
    o.guard = guard;
    o.maxSweeps = 1;
    std::vector<LabelIndex> labels(2);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    EXPECT_EQ(r.energyBefore, 1.0f);
    if (guard) {
      EXPECT_EQ(labels, start);
      EXPECT_EQ(r.energy, 1.0f);
      EXPECT_EQ(r.movesRefused, 1);
    } else {
      EXPECT_EQ(labels, (std::vector<LabelIndex>{0, 0}));
      EXPECT_EQ(r.energy, 5.0f);
      EXPECT_EQ(r.movesRefused, 0);
    }
  }
}

// On a larger problem with a table that is neither symmetric nor zero on its
// diagonal, no guarded move raises the energy (integer costs: exact), while
// unguarded swap moves do.
TEST(Core, GuardedMovesNeverRaiseTheEnergy) {
  const int w = 10, h = 9, L = 5;
  std::mt19937 rng(3);
  std::vector<float> data(w * h * L), table(L * L);
  for (auto& v : data) v = static_cast<float>(rng() % 12);
  for (auto& v : table) v = static_cast<float>(rng() % 9);
  std::vector<LabelIndex> start(w * h);
  for (auto& l : start) l = static_cast<LabelIndex>(rng() % L);
  for (ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap})
    for (bool guard : {false, true}) {
      SCOPED_TRACE(std::string(guard ? "guarded" : "unguarded") +
                   (moves == ebq::MoveKind::swap ? ", swap" : ", expansion"));
      // Every move on its own: one call per move, stopped after it.
      std::vector<LabelIndex> labels = start;
      bool rose = false;
      std::int64_t refused = 0;
      for (int k = 0; k < 30; ++k) {
        ebq::Problem p = unitGrid(w, h, L, data);
        p.pairCost.form = ebq::PairCostForm::table;
        p.pairCost.table = table.data();
        p.pairCost.tableStride = L;
        p.initialLabels = labels.data();  // also the output: one array may serve both
        std::vector<LabelIndex> order(L);
        for (int i = 0; i < L; ++i) order[i] = (k + i) % L;
        ebq::Options o;
        o.moves = moves;
        o.guard = guard;
        o.labelOrder = order.data();
        o.progress = [](const ebq::Progress&, void*) { return ebq::ProgressAnswer::stop; };
        ebq::Result r;
        ebq::label(p, o, labels.data(), r);
        ASSERT_EQ(r.moves, 1);
        rose = rose || r.energy > r.energyBefore;
        refused += r.movesRefused;
      }
      // With this table, swap moves rise unguarded; expansion moves here
      // only need never to rise guarded.
      if (guard) {
        EXPECT_FALSE(rose);
      }
      if (moves == ebq::MoveKind::swap) {
        if (guard)
          EXPECT_GT(refused, 0);
        else
          EXPECT_TRUE(rose) << "the fixture must contain a swap move that raises the energy";
      }
    }
}

// Rounding alone: every move keeps its changed sites' energy from rising,
// but the total is summed in another order. With one large cost in the
// problem, that order can lift the total by an ulp; a guarded run still
// never ends above its start.
TEST(Core, GuardedRunsNeverEndAboveTheirStartDespiteRounding) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> cost(0.0f, 3.0f);
  const int w = 4, h = 3, L = 3;
  int raisedWithoutUndo = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    // Site 0 costs about 3e6 whatever its label: the total is summed from a
    // large first term, so its last bits are coarse.
    std::vector<float> data(w * h * L), table(L * L);
    for (auto& v : data) v = cost(rng);
    for (int l = 0; l < L; ++l) data[l] += 3.0e6f;
    for (int a = 0; a < L; ++a)
      for (int b = 0; b < L; ++b) table[a * L + b] = a == b ? 0.0f : cost(rng);
    ebq::Problem p = unitGrid(w, h, L, data);
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = table.data();
    p.pairCost.tableStride = L;
    ebq::Options o;
    o.guard = true;
    o.maxSweeps = 1;
    std::vector<LabelIndex> labels(w * h);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    ASSERT_LE(r.energy, r.energyBefore) << "trial " << trial;
    // The same guarded moves straight through the engine, without the
    // core's undo of a sweep that ends higher.
    ebq::DUvuverovuzizuGridGraph g(w, h, L);
    g.setDataCostTable(data.data());
    g.setPairCostTable(table.data());
    g.setMoveGuard(true);
    ebq::leastCostLabels(w * h, L, p.data, g.labeling);
    const float before = g.totalEnergy();
    for (LabelIndex a = 0; a < L; ++a) g.expandLabel(a);
    if (g.totalEnergy() > before) ++raisedWithoutUndo;
  }
  // The fixture holds runs where the guarded moves alone end higher.
  EXPECT_GT(raisedWithoutUndo, 0);
}

// An infinite data cost forbids a label: it is never chosen where a finite
// label exists, also when the start uses it everywhere.
TEST(Core, InfiniteDataCostsAreForbiddenLabels) {
  const int w = 9, h = 7, L = 4;
  std::vector<float> data(w * h * L);
  std::mt19937 rng(8);
  for (auto& v : data) v = static_cast<float>(rng() % 10);
  for (int s = 0; s < w * h; ++s) {
    data[s * L + 0] = kInf;                  // label 0 forbidden everywhere
    if (s % 5 == 0) data[s * L + 2] = kInf;  // label 2 forbidden at some sites
  }
  for (ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
    std::vector<LabelIndex> start(w * h, 0);
    ebq::Problem p = unitGrid(w, h, L, data);
    p.pairCost.form = ebq::PairCostForm::potts;
    p.pairCost.scale = 3.0f;
    p.initialLabels = start.data();
    ebq::Options o;
    o.moves = moves;
    o.guard = true;
    std::vector<LabelIndex> labels(w * h);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    EXPECT_EQ(r.energyBefore, kInf);
    EXPECT_TRUE(std::isfinite(r.energy));
    for (int s = 0; s < w * h; ++s) {
      EXPECT_NE(labels[s], 0) << "site " << s;
      if (s % 5 == 0) {
        EXPECT_NE(labels[s], 2) << "site " << s;
      }
    }
  }
}

// Cancelling after k moves leaves a labelling whose energy the result
// reports exactly, and which equals the first k moves of a full run.
TEST(Core, CancelAfterKMovesLeavesAConsistentLabelling) {
  const Case c = makeCase(21, 8, 7, 5);
  const NeighborLists lists = ebqtest::gridLists(8, 7, c.right, c.down);
  struct Stop {
    std::int64_t after;
    std::int64_t calls = 0;
  };
  for (std::int64_t k : {1, 3, 7, 12}) {
    Stop stop{k};
    ebq::Options o;
    o.moves = ebq::MoveKind::swap;
    o.progressContext = &stop;
    o.progress = [](const ebq::Progress& p, void* context) {
      Stop& s = *static_cast<Stop*>(context);
      ++s.calls;
      return p.moves >= s.after ? ebq::ProgressAnswer::stop : ebq::ProgressAnswer::proceed;
    };
    std::vector<LabelIndex> labels(c.model.numSites);
    ebq::Result r;
    ebq::label(c.problem(true), o, labels.data(), r);
    EXPECT_EQ(r.stopReason, ebq::StopReason::cancelled);
    EXPECT_EQ(r.moves, k);
    EXPECT_EQ(bitsOf(r.energy),
              bitsOf(ebqtest::plainFigures(c.model, lists, labels.data()).total));

    // The same k moves through the engine, one swap at a time in the sweep's
    // order. Pinned compatibility case: the core makes its own sweeps (so it
    // can report and stop after every move), and the loop below writes out
    // the engine's swap-sweep order for the identity label order, (0,4),
    // (0,3), ..., (3,4), which Sweeps.VisitLabelsAndPairsInTheLabelOrder pins
    // for the engine's own driver. What it pins is that a cancelled core run
    // is the engine's run cut after k moves; the order is the documented one
    // on purpose, not read from the core.
    ebq::DUvuverovuzizuGridGraph g(8, 7, 5);
    g.setEdgeWeights(c.down.data(), c.right.data());
    g.setDataCostTable(c.model.data.data());
    g.setPairCostTable(c.model.pair.data());
    for (SiteIndex s = 0; s < c.model.numSites; ++s) g.labeling[s] = c.start[s];
    std::int64_t made = 0;
    while (made < k)
      for (int a = 0; a < 5 && made < k; ++a)
        for (int b = 4; b > a && made < k; --b, ++made) g.swapLabels(a, b);
    EXPECT_EQ(labels, std::vector<LabelIndex>(g.labeling, g.labeling + c.model.numSites)) << k;
  }
}

TEST(Core, ProgressReportsEveryMoveAndSweep) {
  const Case c = makeCase(4, 5, 5, 4);
  struct Log {
    std::vector<ebq::Progress> calls;
  } log;
  ebq::Options o;
  o.progressContext = &log;
  o.progress = [](const ebq::Progress& p, void* context) {
    static_cast<Log*>(context)->calls.push_back(p);
    return ebq::ProgressAnswer::proceed;
  };
  std::vector<LabelIndex> labels(c.model.numSites);
  ebq::Result r;
  ebq::label(c.problem(true), o, labels.data(), r);
  // Per sweep: four expansion moves, then the sweep's end with its energy.
  ASSERT_EQ(log.calls.size(), static_cast<std::size_t>(5 * r.sweeps));
  double seconds = 0.0;
  for (int s = 0; s < r.sweeps; ++s) {
    for (int m = 0; m < 4; ++m) {
      const ebq::Progress& p = log.calls[5 * s + m];
      EXPECT_FALSE(p.sweepEnd);
      EXPECT_FALSE(p.energyKnown);
      EXPECT_EQ(p.sweep, s + 1);
      EXPECT_EQ(p.moves, 4 * s + m + 1);
      EXPECT_EQ(p.movesInSweep, m + 1);
      EXPECT_EQ(bitsOf(p.sweepStartEnergy),
                bitsOf(s == 0 ? r.energyBefore : r.energyPerSweep[s - 1]));
      EXPECT_GE(p.seconds, seconds);
      seconds = p.seconds;
    }
    const ebq::Progress& end = log.calls[5 * s + 4];
    EXPECT_TRUE(end.sweepEnd && end.energyKnown);
    EXPECT_EQ(end.sweep, s + 1);
    EXPECT_EQ(end.moves, 4 * s + 4);
    EXPECT_EQ(end.movesInSweep, 4);
    EXPECT_GE(end.seconds, seconds);
    EXPECT_EQ(bitsOf(end.energy), bitsOf(r.energyPerSweep[s]));
  }
  EXPECT_LE(seconds, r.seconds);
}

// Options whose progress callback stops the run once `after` moves are made.
struct StopAfterMoves {
  std::int64_t after;
  ebq::Options options() {
    ebq::Options o;
    o.progressContext = this;
    o.progress = [](const ebq::Progress& progress, void* context) {
      return progress.moves >= static_cast<StopAfterMoves*>(context)->after
                 ? ebq::ProgressAnswer::stop
                 : ebq::ProgressAnswer::proceed;
    };
    return o;
  }
};

// A 500 x 500 grid of 4 labels with linear pair costs, whose first move's
// max-flow search takes long enough to ask the cancel check.
struct LargeGrid {
  static constexpr int w = 500, h = 500, L = 4;
  std::vector<float> data;
  ebq::Problem problem;
  LargeGrid() : data(w * h * L) {
    for (std::size_t k = 0; k < data.size(); ++k)
      data[k] = static_cast<float>((k * 2654435761u) % 1000) / 100.0f;
    problem = unitGrid(w, h, L, data);
    problem.pairCost.form = ebq::PairCostForm::linear;
  }
};

// Two runs are the same bits: labels, every energy, sweeps and moves.
void expectSameRun(const std::vector<LabelIndex>& labels, const ebq::Result& r,
                   const std::vector<LabelIndex>& expectedLabels, const ebq::Result& expected) {
  EXPECT_EQ(labels, expectedLabels);
  EXPECT_EQ(bitsOf(r.energyBefore), bitsOf(expected.energyBefore));
  EXPECT_EQ(bitsOf(r.energy), bitsOf(expected.energy));
  EXPECT_EQ(bitsOf(r.dataEnergy), bitsOf(expected.dataEnergy));
  EXPECT_EQ(bitsOf(r.pairEnergy), bitsOf(expected.pairEnergy));
  ASSERT_EQ(r.energyPerSweep.size(), expected.energyPerSweep.size());
  for (std::size_t k = 0; k < r.energyPerSweep.size(); ++k)
    EXPECT_EQ(bitsOf(r.energyPerSweep[k]), bitsOf(expected.energyPerSweep[k])) << "sweep " << k;
  EXPECT_EQ(r.sweeps, expected.sweeps);
  EXPECT_EQ(r.moves, expected.moves);
}

// A tolerance ends the run after the first sweep that lowers the energy by
// less than tolerance x |energy before it|: the result is then the run of
// that many sweeps, bit for bit. A tolerance of 0, or one smaller than
// every sweep's gain, is the run to convergence.
TEST(Core, ToleranceEndsTheRunAfterASweepThatGainsTooLittle) {
  const Case c = makeCase(31, 30, 30, 8);
  const ebq::Problem p = c.problem(true);
  ebq::Options o;
  o.moves = ebq::MoveKind::swap;
  std::vector<LabelIndex> full(c.model.numSites);
  ebq::Result fullRun;
  ebq::label(p, o, full.data(), fullRun);
  ASSERT_EQ(fullRun.stopReason, ebq::StopReason::converged);
  ASSERT_GE(fullRun.sweeps, 4) << "the case needs a tail of small gains";

  // The relative gain of each sweep of the full run; the first is large.
  std::vector<double> gains;
  double before = fullRun.energyBefore;
  for (const auto after : fullRun.energyPerSweep) {
    gains.push_back((before - after) / std::fabs(before));
    before = after;
  }
  ASSERT_GT(gains[0], 0.1);
  struct Bound {
    double tolerance;
    std::int32_t sweeps;  // expected, 0: those of the full run
    ebq::StopReason reason;
  } bounds[] = {
      {0.0, 0, ebq::StopReason::converged},
      {gains[fullRun.sweeps - 2] / 2, 0, ebq::StopReason::converged},
      {gains[fullRun.sweeps - 2] * 1.01, fullRun.sweeps - 1, ebq::StopReason::tolerance},
      {gains[1] * 1.01, 2, ebq::StopReason::tolerance},
      {gains[0] * 1.01, 1, ebq::StopReason::tolerance},
      {100.0, 1, ebq::StopReason::tolerance},
  };
  for (const Bound& k : bounds) {
    SCOPED_TRACE(::testing::Message() << "tolerance " << k.tolerance);
    ebq::Options bounded = o;
    bounded.tolerance = k.tolerance;
    std::vector<LabelIndex> labels(c.model.numSites);
    ebq::Result r;
    ebq::label(p, bounded, labels.data(), r);
    EXPECT_EQ(r.stopReason, k.reason);
    ebq::Options cut = o;
    cut.maxSweeps = k.sweeps == 0 ? fullRun.sweeps : k.sweeps;
    std::vector<LabelIndex> expected(c.model.numSites);
    ebq::Result e;
    ebq::label(p, cut, expected.data(), e);
    expectSameRun(labels, r, expected, e);
    if (k.sweeps == 0) expectSameRun(labels, r, full, fullRun);
  }
}

// Waits (sleeping) until `seconds` and a margin have passed since `from`:
// how a test makes a time limit pass at the point it chooses, whatever the
// machine's speed. `from` is taken just before label() is called, which
// starts its clock a little later: the margin covers that.
void waitPast(std::chrono::steady_clock::time_point from, double seconds) {
  const double margin = 0.1;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count() <=
         seconds + margin)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A time limit ends the run where it passes: before the first move (a limit
// shorter than the set-up), after a move, or within a move's max-flow
// search (the first that asks the interrupt check: a search with nothing to
// grow may end before it asks), which then changes nothing. The labels are those of the moves
// made and the energies theirs exactly. No limit (0 or infinity) is the
// plain run.
TEST(Core, ATimeLimitEndsTheRunWithAConsistentResult) {
  const Case small = makeCase(21, 8, 7, 5);
  const LargeGrid large;
  enum class Wait { none, afterFirstMove, withinAMove };
  struct Limit {
    const char* name;
    ebq::Problem problem;
    double limit;
    Wait wait;           // where the test waits until the limit has passed
    std::int64_t moves;  // expected; -1: those of the plain run or those before the wait
  } limits[] = {
      {"passed before the first move", small.problem(true), 1e-9, Wait::none, 0},
      {"passed after the first move", small.problem(true), 0.2, Wait::afterFirstMove, 1},
      {"passed within a move", large.problem, 0.2, Wait::withinAMove, -1},
      {"none", small.problem(true), 0.0, Wait::none, -1},
      {"infinite", small.problem(true), HUGE_VAL, Wait::none, -1},
  };
  for (const Limit& k : limits) {
    SCOPED_TRACE(k.name);
    const SiteIndex n = k.problem.numSites;
    struct Waiting {
      std::chrono::steady_clock::time_point from;
      double seconds;
      int asked = 0;
      std::int64_t moves = 0;        // moves made so far
      std::int64_t movesBefore = 0;  // moves made when the wait began
    } waiting{std::chrono::steady_clock::now(), k.limit};
    ebq::Options o;
    o.timeLimit = k.limit;
    if (k.wait == Wait::afterFirstMove) {
      o.progressContext = &waiting;
      o.progress = [](const ebq::Progress&, void* context) {
        Waiting& w = *static_cast<Waiting*>(context);
        if (w.asked++ == 0) waitPast(w.from, w.seconds);
        return ebq::ProgressAnswer::proceed;
      };
    }
    if (k.wait == Wait::withinAMove) {
      o.cancelContext = &waiting;
      o.cancel = [](void* context) {  // answers no, once the limit has passed
        Waiting& w = *static_cast<Waiting*>(context);
        if (w.asked++ == 0) {
          w.movesBefore = w.moves;
          waitPast(w.from, w.seconds);
        }
        return false;
      };
      o.progressContext = &waiting;
      o.progress = [](const ebq::Progress& p, void* context) {
        static_cast<Waiting*>(context)->moves = p.moves;
        return ebq::ProgressAnswer::proceed;
      };
    }
    std::vector<LabelIndex> labels(n);
    ebq::Result r;
    ebq::label(k.problem, o, labels.data(), r);
    EXPECT_EQ(waiting.asked, k.wait == Wait::none ? 0 : 1);

    // The same moves, stopped by the progress callback (or none at all).
    const std::int64_t moves = k.wait == Wait::withinAMove ? waiting.movesBefore : k.moves;
    StopAfterMoves stop{moves};
    ebq::Options plain = moves >= 0 ? stop.options() : ebq::Options{};
    if (moves == 0) plain.maxSweeps = 0;
    std::vector<LabelIndex> expected(n);
    ebq::Result e;
    ebq::label(k.problem, plain, expected.data(), e);
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(bitsOf(r.energy), bitsOf(e.energy));
    EXPECT_EQ(bitsOf(r.dataEnergy), bitsOf(e.dataEnergy));
    EXPECT_EQ(bitsOf(r.pairEnergy), bitsOf(e.pairEnergy));
    if (n == small.model.numSites) {  // against the plain evaluation too
      const ebqtest::Figures plainEnergy = ebqtest::plainFigures(
          small.model, ebqtest::gridLists(8, 7, small.right, small.down), labels.data());
      EXPECT_EQ(bitsOf(r.energy), bitsOf(plainEnergy.total));
      EXPECT_EQ(bitsOf(r.pairEnergy), bitsOf(plainEnergy.pair));
      EXPECT_EQ(bitsOf(r.dataEnergy), bitsOf(plainEnergy.data));
    }
    if (moves < 0) {
      EXPECT_EQ(r.stopReason, e.stopReason);
      expectSameRun(labels, r, expected, e);
    } else {
      EXPECT_EQ(r.stopReason, ebq::StopReason::timeLimit);
      EXPECT_EQ(r.moves, moves);
      EXPECT_EQ(r.sweeps, 0);
    }
  }
}

TEST(Core, SeededRandomOrdersRepeatAndDifferByTheSeed) {
  const Case c = makeCase(9, 9, 8, 7);
  const auto run = [&](bool hasSeed, std::uint64_t seed, ebq::Result& r) {
    ebq::Options o;
    o.randomOrder = true;
    o.hasSeed = hasSeed;
    o.seed = seed;
    std::vector<LabelIndex> labels(c.model.numSites);
    ebq::label(c.problem(true), o, labels.data(), r);
    return labels;
  };
  ebq::Result a, b, d, unseeded, repeated;
  EXPECT_EQ(run(true, 42, a), run(true, 42, b));
  EXPECT_EQ(bitsOf(a.energy), bitsOf(b.energy));
  EXPECT_EQ(a.seed, 42u);
  // Some seed among a few takes another path: other energies after the sweeps.
  bool differs = false;
  for (std::uint64_t s = 1; s < 8 && !differs; ++s) {
    run(true, s, d);
    differs = d.energyPerSweep != a.energyPerSweep;
  }
  EXPECT_TRUE(differs);
  // An unseeded run reports the seed it drew; repeating with it repeats the run.
  const std::vector<LabelIndex> first = run(false, 0, unseeded);
  EXPECT_EQ(run(true, unseeded.seed, repeated), first);
}

TEST(Core, DefaultStartIsTheLeastDataCostLabel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Three labels per site: a tie goes to the lower label, NaN never wins.
  const std::vector<float> data = {3, 1, 1, nan, 5, 4, 2, nan, 2, nan, nan, nan, kInf, kInf, 7};
  std::vector<LabelIndex> labels(5);
  ebq::leastCostLabels(5, 3, ebq::DataCostView{data.data(), 3, 1}, labels.data());
  EXPECT_EQ(labels, (std::vector<LabelIndex>{1, 2, 0, 0, 2}));
  // The same costs laid out label after label (rowStride 1).
  std::vector<float> labelMajor(15);
  for (int s = 0; s < 5; ++s)
    for (int l = 0; l < 3; ++l) labelMajor[l * 5 + s] = data[s * 3 + l];
  std::vector<LabelIndex> again(5);
  ebq::leastCostLabels(5, 3, ebq::DataCostView{labelMajor.data(), 1, 5}, again.data());
  EXPECT_EQ(again, labels);
}

TEST(Core, EightConnectedPairsComeInLowerTriangularOrder) {
  const std::vector<float> right = {1, 2, 0, 3, 4, 0}, down = {5, 6, 7, 0, 0, 0};
  const std::vector<float> diagonal = {8, 9, 0, 0, 0, 0}, anti = {0, 10, 11, 0, 0, 0};
  ebq::GridPairs pairs;
  ebq::eightConnectedPairs(ebq::GridNeighborhood{3, 2, right.data(), down.data()}, diagonal.data(),
                           anti.data(), pairs);
  // Sites 0 1 2 / 3 4 5: per column j the larger neighbours, rows ascending.
  EXPECT_EQ(pairs.columnStarts, (std::vector<std::int32_t>{0, 3, 7, 9, 10, 11, 11}));
  EXPECT_EQ(pairs.rows, (std::vector<std::int32_t>{1, 3, 4, 2, 3, 4, 5, 4, 5, 4, 5}));
  EXPECT_EQ(pairs.values, (std::vector<float>{1, 5, 8, 2, 10, 6, 9, 11, 7, 3, 4}));
}

TEST(Core, RefusesProblemsItCannotRun) {
  const std::vector<float> data(12, 1.0f);
  const std::vector<std::int64_t> goodStarts = {0, 1, 1, 1, 1}, rows = {3};
  const std::vector<std::int64_t> falling = {0, 1, 0, 1, 1}, badRow = {9};
  const std::vector<double> values = {1.0};
  const std::vector<LabelIndex> outOfRange = {0, 3, 1, 2};
  const std::vector<LabelIndex> repeated = {0, 0, 1};
  struct Refusal {
    const char* name;
    std::function<void(ebq::Problem&, ebq::Options&)> spoil;
    const char* message;
  };
  const std::vector<Refusal> refusals = {
      {"sites without labels", [](ebq::Problem& p, ebq::Options&) { p.numLabels = 0; },
       "A problem needs zero or more sites and labels, and labels when it has sites"},
      {"no data", [](ebq::Problem& p, ebq::Options&) { p.data.values = nullptr; },
       "The data costs are missing"},
      {"grid size",
       [](ebq::Problem& p, ebq::Options&) {
         p.neighborhood.form = ebq::NeighborhoodForm::grid;
         p.neighborhood.grid = ebq::GridNeighborhood{3, 2, nullptr, nullptr};
       },
       "The grid's width times height times depth must equal the number of sites (each size 0 or "
       "more, the depth 1 or more)"},
      {"volume size",
       [](ebq::Problem& p, ebq::Options&) {
         p.neighborhood.form = ebq::NeighborhoodForm::grid;
         p.neighborhood.grid = ebq::GridNeighborhood{2, 1, nullptr, nullptr, 3, 6};
       },
       "The grid's width times height times depth must equal the number of sites (each size 0 or "
       "more, the depth 1 or more)"},
      {"planar connectivity in a volume",
       [](ebq::Problem& p, ebq::Options&) {
         p.neighborhood.form = ebq::NeighborhoodForm::grid;
         p.neighborhood.grid = ebq::GridNeighborhood{2, 1, nullptr, nullptr, 2, 8};
       },
       "The grid's connectivity must be 4 or 8 (depth 1 only), or 6 or 26"},
      {"connectivity 18",
       [](ebq::Problem& p, ebq::Options&) {
         p.neighborhood.form = ebq::NeighborhoodForm::grid;
         p.neighborhood.grid = ebq::GridNeighborhood{2, 2, nullptr, nullptr, 1, 18};
       },
       "The grid's connectivity must be 4 or 8 (depth 1 only), or 6 or 26"},
      {"2-D weights in a volume",
       [&](ebq::Problem& p, ebq::Options&) {
         p.neighborhood.form = ebq::NeighborhoodForm::grid;
         p.neighborhood.grid = ebq::GridNeighborhood{2, 1, data.data(), nullptr, 2, 6};
       },
       "The grid's rightWeights and downWeights apply to a 4-connected grid of depth 1, without "
       "layers; give other grids' weights as layers"},
      {"too many pairs",
       [](ebq::Problem& p, ebq::Options&) {
         // 1000 x 1000 x 100 sites, 26-connected: about 1.29e9 pairs.
         p.numSites = 100000000;
         p.neighborhood.form = ebq::NeighborhoodForm::grid;
         p.neighborhood.grid = ebq::GridNeighborhood{1000, 1000, nullptr, nullptr, 100, 26};
       },
       "The grid has too many neighbour pairs: a move's network holds two arcs per pair and fewer "
       "than 2^31 arcs (at most 1,073,741,823 pairs)"},
      {"falling column starts",
       [&](ebq::Problem& p, ebq::Options&) { p.neighborhood.pairs.columnStarts = falling.data(); },
       "The pair list is not a compressed-column matrix over the sites: column starts must rise "
       "from 0, "
       "and every row below the diagonal must name a site"},
      {"row outside",
       [&](ebq::Problem& p, ebq::Options&) { p.neighborhood.pairs.rows = badRow.data(); },
       "The pair list is not a compressed-column matrix over the sites: column starts must rise "
       "from 0, "
       "and every row below the diagonal must name a site"},
      {"index width", [](ebq::Problem& p, ebq::Options&) { p.neighborhood.pairs.indexBits = 16; },
       "Pair indices and values must be 32 or 64 bits wide"},
      {"start out of range",
       [&](ebq::Problem& p, ebq::Options&) { p.initialLabels = outOfRange.data(); },
       "Starting labels must lie in 0 to numLabels - 1"},
      {"label order", [&](ebq::Problem&, ebq::Options& o) { o.labelOrder = repeated.data(); },
       "The label order must name every label exactly once"},
      {"no table", [](ebq::Problem& p, ebq::Options&) { p.pairCost.table = nullptr; },
       "The pair cost table is missing"},
      {"family overflow",
       [](ebq::Problem& p, ebq::Options&) {
         p.pairCost.form = ebq::PairCostForm::quadratic;
         p.pairCost.scale = 1e38f;
       },
       "The pair cost overflows single precision: scale x min(largest label distance, truncation) "
       "must be finite"},
      {"no guide",
       [](ebq::Problem& p, ebq::Options&) { p.pairCost.form = ebq::PairCostForm::guided; },
       "The guide image is missing"},
      {"negative tolerance", [](ebq::Problem&, ebq::Options& o) { o.tolerance = -1e-9; },
       "The tolerance must be a finite number, 0 or more"},
      {"NaN tolerance", [](ebq::Problem&, ebq::Options& o) { o.tolerance = std::nan(""); },
       "The tolerance must be a finite number, 0 or more"},
      {"infinite tolerance", [](ebq::Problem&, ebq::Options& o) { o.tolerance = HUGE_VAL; },
       "The tolerance must be a finite number, 0 or more"},
      {"negative time limit", [](ebq::Problem&, ebq::Options& o) { o.timeLimit = -1; },
       "The time limit must be a number of seconds, 0 or more (0 or infinity: no limit)"},
      {"NaN time limit", [](ebq::Problem&, ebq::Options& o) { o.timeLimit = std::nan(""); },
       "The time limit must be a number of seconds, 0 or more (0 or infinity: no limit)"},
  };
  const std::vector<float> table(9, 1.0f);
  for (const Refusal& r : refusals) {
    ebq::Problem p;
    p.numSites = 4;
    p.numLabels = 3;
    p.data = ebq::DataCostView{data.data(), 3, 1};
    p.neighborhood.pairs = ebq::PairListCsc{goodStarts.data(), rows.data(), values.data(), 64, 64};
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = table.data();
    p.pairCost.tableStride = 3;
    ebq::Options o;
    r.spoil(p, o);
    std::vector<LabelIndex> labels(4, -7);
    ebq::Result result;
    try {
      ebq::label(p, o, labels.data(), result);
      ADD_FAILURE() << r.name << ": accepted";
    } catch (const ebq::RUVazizazer& e) {
      EXPECT_STREQ(e.message, r.message) << r.name;
    }
    EXPECT_EQ(labels, std::vector<LabelIndex>(4, -7)) << r.name << ": output written";
  }
}

TEST(Core, PairCostPropertiesTellMetricsAndSemiMetrics) {
  struct Case {
    const char* name;
    ebq::PairCostForm form;
    float scale, truncation;
    bool semi, metric;
  } cases[] = {
      {"potts", ebq::PairCostForm::potts, 2, kInf, true, true},
      {"truncated linear", ebq::PairCostForm::linear, 1, 3, true, true},
      {"quadratic", ebq::PairCostForm::quadratic, 1, kInf, true, false},
      {"truncated quadratic", ebq::PairCostForm::quadratic, 1, 4, true, false},
      {"guided", ebq::PairCostForm::guided, 1, kInf, false, false},
  };
  for (const Case& c : cases) {
    ebq::PairCost cost;
    cost.form = c.form;
    cost.scale = c.scale;
    cost.truncation = c.truncation;
    const ebq::PairCostProperties p = ebq::pairCostProperties(cost, 5);
    EXPECT_EQ(p.semiMetric, c.semi) << c.name;
    EXPECT_EQ(p.metric, c.metric) << c.name;
  }
  // Tables: asymmetric, non-zero diagonal, and a symmetric non-metric one.
  const std::vector<float> asymmetric = {0, 1, 2, 0}, diagonal = {1, 1, 1, 0},
                           nonMetric = {0, 1, 5, 1, 0, 1, 5, 1, 0};
  const auto table = [](const std::vector<float>& t, int L) {
    ebq::PairCost c;
    c.form = ebq::PairCostForm::table;
    c.table = t.data();
    c.tableStride = L;
    return ebq::pairCostProperties(c, L);
  };
  EXPECT_FALSE(table(asymmetric, 2).semiMetric);
  EXPECT_FALSE(table(diagonal, 2).semiMetric);
  EXPECT_TRUE(table(nonMetric, 3).semiMetric);
  EXPECT_FALSE(table(nonMetric, 3).metric);
}

// The families' closed form against the entry-by-entry test of their own
// tables, over scales and truncations whose costs and sums are exact in
// single precision (so the table test decides as real arithmetic would):
// quadratic turns from metric to not between truncations 2 and 2.5.
TEST(Core, PairCostPropertiesOfTheFamiliesAreThoseOfTheirTables) {
  const ebq::PairCostForm forms[] = {ebq::PairCostForm::potts, ebq::PairCostForm::linear,
                                     ebq::PairCostForm::quadratic};
  for (const ebq::PairCostForm form : forms)
    for (const float scale : {0.0f, 1.0f, 3.0f})
      for (const float truncation : {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 4.0f, kInf})
        for (const int L : {1, 2, 3, 6}) {
          ebq::PairCost family;
          family.form = form;
          family.scale = scale;
          family.truncation = truncation;
          const ebq::PairCostDistance d = ebq::PairCostDistance{
              form == ebq::PairCostForm::potts    ? ebq::DistanceFamily::potts
              : form == ebq::PairCostForm::linear ? ebq::DistanceFamily::linear
                                                  : ebq::DistanceFamily::quadratic,
              scale, truncation};
          std::vector<float> values(L * L);
          for (int a = 0; a < L; ++a)
            for (int b = 0; b < L; ++b) values[a * L + b] = ebq::distancePairCost(d, a, b);
          ebq::PairCost table;
          table.form = ebq::PairCostForm::table;
          table.table = values.data();
          table.tableStride = L;
          const ebq::PairCostProperties closed = ebq::pairCostProperties(family, L);
          const ebq::PairCostProperties tested = ebq::pairCostProperties(table, L);
          const std::string what = "form " + std::to_string(static_cast<int>(form)) + ", scale " +
                                   std::to_string(scale) + ", truncation " +
                                   std::to_string(truncation) + ", L " + std::to_string(L);
          EXPECT_EQ(closed.semiMetric, tested.semiMetric) << what;
          EXPECT_EQ(closed.metric, tested.metric) << what;
          EXPECT_TRUE(closed.metricKnown && !closed.metricSampled) << what;
        }
  // Outside the front-ends' ranges: a negative scale or truncation, NaN.
  struct Odd {
    const char* name;
    float scale, truncation;
    bool semi;
  } odd[] = {{"negative scale", -1, kInf, false},
             {"negative scale, truncation 0", -1, 0, true},
             {"negative truncation", 1, -1, false},
             {"NaN scale", std::nanf(""), kInf, false},
             {"NaN truncation", 1, std::nanf(""), false},
             {"infinite scale", kInf, 3, false}};
  for (const Odd& o : odd) {
    ebq::PairCost cost;
    cost.form = ebq::PairCostForm::linear;
    cost.scale = o.scale;
    cost.truncation = o.truncation;
    const ebq::PairCostProperties p = ebq::pairCostProperties(cost, 4);
    EXPECT_EQ(p.semiMetric, o.semi) << o.name;
    EXPECT_EQ(p.metric, o.semi) << o.name;
  }
}

// A table's metric test within its budget: every triple, or a sample that
// says so; a violation found in a sample is a proof. Without the metric
// test (swap moves) nothing is claimed about it.
TEST(Core, TableMetricTestsKeepToTheirBudgetAndCanBeCancelled) {
  const int L = 60;
  std::vector<float> linear(L * L), quadratic(L * L);
  for (int a = 0; a < L; ++a)
    for (int b = 0; b < L; ++b) {
      linear[a * L + b] = static_cast<float>(std::abs(a - b));
      quadratic[a * L + b] = static_cast<float>((a - b) * (a - b));
    }
  const auto cost = [](const std::vector<float>& t, int labels) {
    ebq::PairCost c;
    c.form = ebq::PairCostForm::table;
    c.table = t.data();
    c.tableStride = 1;  // column-major, as the Octave front-end gives it
    c.tableLabel2Stride = labels;
    return c;
  };
  const std::int64_t all = std::int64_t{L} * L * (L + 1) / 2;
  ebq::PropertyTest full, sampled, semiOnly;
  full.tripleBudget = all;
  sampled.tripleBudget = all / 10;
  semiOnly.metric = false;
  struct Case {
    const char* name;
    const std::vector<float>& table;
    const ebq::PropertyTest& test;
    bool metric, known, isSampled;
    std::int64_t mostTriples;
  } cases[] = {
      {"linear, every triple", linear, full, true, true, false, all},
      {"linear, sampled", linear, sampled, true, true, true, all / 10},
      {"quadratic, sampled", quadratic, sampled, false, true, false, all / 10},
      {"linear, semi-metric only", linear, semiOnly, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const ebq::PairCostProperties p = ebq::pairCostProperties(cost(c.table, L), L, c.test);
    EXPECT_TRUE(p.semiMetric) << c.name;
    EXPECT_EQ(p.metric, c.metric) << c.name;
    EXPECT_EQ(p.metricKnown, c.known) << c.name;
    EXPECT_EQ(p.metricSampled, c.isSampled) << c.name;
    EXPECT_LE(p.triplesVisited, c.mostTriples) << c.name;
    if (c.isSampled) {
      EXPECT_GE(p.triplesVisited, c.mostTriples - L) << c.name;
    }
  }

  // Cancelled at the first question, which comes within the first million
  // entries of the semi-metric test of a 1500-label table.
  const int big = 1500;
  std::vector<float> potts(static_cast<std::size_t>(big) * big, 1.0f);
  for (int a = 0; a < big; ++a) potts[static_cast<std::size_t>(a) * big + a] = 0.0f;
  int asked = 0;
  ebq::PropertyTest cancelling;
  cancelling.cancelContext = &asked;
  cancelling.cancel = [](void* context) {
    ++*static_cast<int*>(context);
    return true;
  };
  const ebq::PairCostProperties p = ebq::pairCostProperties(cost(potts, big), big, cancelling);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(p.cancelled);
  EXPECT_FALSE(p.semiMetric || p.metric || p.metricKnown);
}

// A swap sweep skips the pairs of labels no site holds. Starting from two of
// twelve labels, the others come into use during the sweeps; the results
// stay the bits of the engine's own swap driver, which tries every pair.
TEST(Core, SwapSweepsSkipLabelsNoSiteHoldsWithTheEngineDriversBits) {
  const int L = 12;
  Case c = makeCase(23, 9, 7, L);
  for (SiteIndex s = 0; s < c.model.numSites; ++s) c.start[s] = s % 3 == 0 ? 9 : 2;
  for (bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "grid" : "pairs");
    ebq::Options options;
    options.moves = ebq::MoveKind::swap;
    options.singlePrecisionFigures = true;  // the engine driver's sweep rule
    std::vector<LabelIndex> labels(c.model.numSites), engineLabels;
    ebq::Result r;
    ebq::label(c.problem(grid), options, labels.data(), r);
    float engineEnergy;
    if (grid) {
      ebq::DUvuverovuzizuGridGraph g(9, 7, L);
      g.setEdgeWeights(c.down.data(), c.right.data());
      engineEnergy = engineRun(g, c, false, engineLabels);
    } else {
      ebq::DUvuverovuzizuGeneralGraph g(c.model.numSites, L);
      for (const auto& e : c.model.edges) g.addNeighborPair(e.a, e.b, e.weight);
      engineEnergy = engineRun(g, c, false, engineLabels);
    }
    EXPECT_EQ(labels, engineLabels);
    EXPECT_TRUE(ebqtest::sameEnergy(r.energy, engineEnergy));
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](LabelIndex l) { return l != 2 && l != 9; }));
  }
}

// Two problems on two threads at once give the bits they give one after the
// other: nothing is shared between runs (a ThreadSanitizer build runs this).
TEST(Core, ConcurrentRunsGiveTheBitsOfSequentialRuns) {
  const Case a = makeCase(31, 40, 30, 6), b = makeCase(32, 35, 33, 7);
  const auto run = [](const Case& c, bool grid, ebq::MoveKind moves,
                      std::vector<LabelIndex>& labels, ebq::Result& r) {
    ebq::Options o;
    o.moves = moves;
    o.randomOrder = true;
    o.hasSeed = true;
    o.seed = 5;
    o.guard = true;
    labels.resize(c.model.numSites);
    ebq::label(c.problem(grid), o, labels.data(), r);
  };
  std::vector<LabelIndex> la, lb, pa, pb;
  ebq::Result ra, rb, qa, qb;
  run(a, true, ebq::MoveKind::expansion, la, ra);
  run(b, false, ebq::MoveKind::swap, lb, rb);
  std::thread ta([&] { run(a, true, ebq::MoveKind::expansion, pa, qa); });
  std::thread tb([&] { run(b, false, ebq::MoveKind::swap, pb, qb); });
  ta.join();
  tb.join();
  EXPECT_EQ(pa, la);
  EXPECT_EQ(pb, lb);
  EXPECT_EQ(bitsOf(qa.energy), bitsOf(ra.energy));
  EXPECT_EQ(bitsOf(qb.energy), bitsOf(rb.energy));
}

}  // namespace

// The cancel check stops a run inside a move (its max-flow search asks it
// every 65,536 steps): that move changes nothing and counts as no move, so
// the result is the run stopped by the progress callback after the moves
// before it.
TEST(Core, TheCancelCheckStopsARunWithinAMove) {
  const LargeGrid grid;
  const ebq::Problem& p = grid.problem;
  constexpr int w = LargeGrid::w, h = LargeGrid::h, L = LargeGrid::L;
  for (const int stopAt : {1, 3}) {
    struct Asked {
      int calls = 0, stopAt = 0;
    } asked{0, stopAt};
    ebq::Options o;
    o.cancelContext = &asked;
    o.cancel = [](void* context) {
      Asked& a = *static_cast<Asked*>(context);
      return ++a.calls == a.stopAt;
    };
    std::vector<LabelIndex> labels(w * h);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    EXPECT_EQ(asked.calls, stopAt);
    EXPECT_EQ(r.stopReason, ebq::StopReason::cancelled);

    StopAfterMoves stop{r.moves};
    const ebq::Options byProgress = stop.options();
    std::vector<LabelIndex> expected(w * h);
    ebq::Result e;
    if (r.moves > 0) {
      ebq::label(p, byProgress, expected.data(), e);
    } else {
      ebq::leastCostLabels(p.numSites, L, p.data, expected.data());
      e.energy = r.energyBefore;
    }
    EXPECT_EQ(labels, expected) << "stopped at check " << stopAt << " after " << r.moves;
    EXPECT_EQ(bitsOf(r.energy), bitsOf(e.energy));
  }
}


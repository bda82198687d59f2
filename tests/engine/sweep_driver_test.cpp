// The sweep driver that every run shares (the optimizer's runExpansion and
// runSwap, the labelling core): when a run ends and why, with scripted
// totals, cancelling after a move or a sweep, totals in double precision and
// a stop rule of the caller's, and swap sweeps that skip the pairs no site
// holds. The order of the moves within a sweep is checked through the
// optimizer itself too (optimizer_drivers_test.cpp).
#include "sweep_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using ebq::LabelIndex;
using ebq::detail::RunStop;
using ebq::detail::SweepMoves;

// Records the moves it is asked to make; a swap moves every site of alpha
// to beta (one outcome a real swap move may have).
struct RecordingOptimizer {
  std::vector<std::string> moves;
  std::vector<LabelIndex> labels;
  LabelIndex* labeling = nullptr;
  ebq::SiteIndex siteCount() const { return static_cast<ebq::SiteIndex>(labels.size()); }
  void expandLabel(LabelIndex alpha) { moves.push_back("e" + std::to_string(alpha)); }
  void swapLabels(LabelIndex alpha, LabelIndex beta) {
    moves.push_back("s" + std::to_string(alpha) + std::to_string(beta));
    for (LabelIndex& l : labels)
      if (l == alpha) l = beta;
  }
};

// A run whose totals after each sweep are given in advance, and which
// cancels after a chosen move or sweep (0: never).
template <class Total>
struct ScriptedRun {
  std::vector<Total> totals;
  int cancelAfterMove = 0;
  int cancelAfterSweep = 0;
  int moves = 0;
  int sweepsBegun = 0;
  int totalsAsked = 0;
  std::vector<std::int32_t> sweepsReported;

  void beforeSweep() { ++sweepsBegun; }
  bool afterMove() { return ++moves != cancelAfterMove; }
  Total totalAfter(Total) { return totals.at(static_cast<std::size_t>(totalsAsked++)); }
  bool afterSweep(Total, std::int32_t sweeps) {
    sweepsReported.push_back(sweeps);
    return sweeps != cancelAfterSweep;
  }
};

const char* nameOf(RunStop stop) {
  switch (stop) {
    case RunStop::none:
      return "none";
    case RunStop::converged:
      return "converged";
    case RunStop::sweepLimit:
      return "sweepLimit";
    case RunStop::cancelled:
      return "cancelled";
    case RunStop::tolerance:
      return "tolerance";
  }
  return "?";
}

TEST(SweepDriver, EndsByRuleLimitOrCancelInThatPrecedence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float start;
    std::vector<float> totals;  // after each sweep
    std::int32_t maxSweeps;
    int cancelAfterMove;
    int cancelAfterSweep;
    std::int32_t sweeps;  // expected
    RunStop stop;
    int moves;
    float total;
  } cases[] = {
      {"stops after the first sweep that does not lower",
       10,
       {9, 8, 8, 7},
       10,
       0,
       0,
       3,
       RunStop::converged,
       6,
       8},
      {"a rise ends it too", 10, {9, 12}, 10, 0, 0, 2, RunStop::converged, 4, 12},
      {"limit after lowering sweeps", 10, {9, 8, 7}, 3, 0, 0, 3, RunStop::sweepLimit, 6, 7},
      {"converged wins over the limit", 10, {9, 9}, 2, 0, 0, 2, RunStop::converged, 4, 9},
      {"no sweep below a limit of 1", 10, {}, 0, 0, 0, 0, RunStop::sweepLimit, 0, 10},
      {"a NaN start still gets its first sweep",
       nan,
       {5, 4, 4},
       10,
       0,
       0,
       1,
       RunStop::converged,
       2,
       5},
      {"cancel after a move: the total of the part swept",
       10,
       {9, 8.5f},
       10,
       3,
       0,
       1,
       RunStop::cancelled,
       3,
       8.5f},
      {"cancel after the first sweep", 10, {9, 8}, 10, 0, 1, 1, RunStop::cancelled, 2, 9},
      {"cancel at the limit counts as the limit",
       10,
       {9, 8},
       2,
       0,
       2,
       2,
       RunStop::sweepLimit,
       4,
       8},
      {"cancel when converged counts as converged",
       10,
       {9, 9},
       10,
       0,
       2,
       2,
       RunStop::converged,
       4,
       9},
  };
  const LabelIndex order[] = {1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOptimizer optimizer;
    ScriptedRun<float> run;
    run.totals = c.totals;
    run.cancelAfterMove = c.cancelAfterMove;
    run.cancelAfterSweep = c.cancelAfterSweep;
    const auto result =
        ebq::detail::runSweeps(optimizer, SweepMoves::expansion, order, 2, c.maxSweeps, c.start,
                               ebq::detail::StopUnlessLowered{}, run);
    EXPECT_EQ(result.sweeps, c.sweeps);
    EXPECT_STREQ(nameOf(result.stop), nameOf(c.stop));
    EXPECT_EQ(static_cast<int>(optimizer.moves.size()), c.moves);
    EXPECT_EQ(run.moves, c.moves);
    EXPECT_EQ(result.total, c.total);
    // Every sweep begun is totalled once; only those that ran to their end
    // are reported, numbered from 1.
    EXPECT_EQ(run.totalsAsked, run.sweepsBegun);
    std::vector<std::int32_t> numbered;
    for (std::int32_t k = 1; k <= c.sweeps; ++k) numbered.push_back(k);
    EXPECT_EQ(run.sweepsReported, numbered);
  }
}

TEST(SweepDriver, TheTotalKeepsItsOwnPrecision) {
  // Steps of 1 near 1e9 vanish in single precision (its spacing there is 64):
  // in double each sweep still lowers the total, and the run goes on.
  const double start = 1.0e9;
  RecordingOptimizer optimizer;
  ScriptedRun<double> run;
  run.totals = {start - 1, start - 2, start - 2};
  const LabelIndex order[] = {0};
  const auto result = ebq::detail::runSweeps(optimizer, SweepMoves::expansion, order, 1, 10, start,
                                             ebq::detail::StopUnlessLowered{}, run);
  EXPECT_EQ(result.sweeps, 3);
  EXPECT_EQ(result.stop, RunStop::converged);
  EXPECT_EQ(result.total, start - 2);
}

TEST(SweepDriver, TheCallersRuleDecides) {
  // A relative tolerance: another sweep only while a sweep lowers the total
  // by more than 1% of its total.
  const auto tolerance = [](double before, double after) {
    return before - after > 0.01 * std::fabs(before) ? RunStop::none : RunStop::converged;
  };
  RecordingOptimizer optimizer;
  ScriptedRun<double> run;
  run.totals = {90, 89.5, 80};
  const LabelIndex order[] = {0, 1, 2};
  const auto result =
      ebq::detail::runSweeps(optimizer, SweepMoves::swap, order, 3, 10, 100.0, tolerance, run);
  EXPECT_EQ(result.sweeps, 2);
  EXPECT_EQ(result.stop, RunStop::converged);
  EXPECT_EQ(result.total, 89.5);
  // Two swap sweeps over (0, 1, 2): the pairs of 0 from the end of the order.
  const std::vector<std::string> sweep = {"s02", "s01", "s12"};
  std::vector<std::string> both = sweep;
  both.insert(both.end(), sweep.begin(), sweep.end());
  EXPECT_EQ(optimizer.moves, both);
}

// The core's rule: a sweep must lower the total by tolerance x |total
// before it|; one that does not lower it at all has converged whatever the
// tolerance, and with a tolerance of 0 the rule is StopUnlessLowered.
TEST(SweepDriver, TheToleranceRuleEndsRunsThatGainTooLittle) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double tolerance, before, after;
    RunStop stop;
  } cases[] = {
      {0, 10, 9, RunStop::none},
      {0, 10, 10, RunStop::converged},
      {0, 10, 11, RunStop::converged},
      {0, nan, 5, RunStop::converged},
      {0, inf, 5, RunStop::none},
      {0, inf, inf, RunStop::converged},
      {0, 1e-30, 0, RunStop::none},
      {0.01, 100, 99.5, RunStop::tolerance},
      {0.01, 100, 99, RunStop::none},  // a drop of exactly the bound is enough
      {0.01, 100, 100, RunStop::converged},
      {0.01, -100, -100.5, RunStop::tolerance},  // the bound is relative to |before|
      {0.01, -100, -102, RunStop::none},
      {0.01, 0, -0.5, RunStop::none},
      {0.01, inf, 5, RunStop::none},
      {2, 100, 1, RunStop::tolerance},
      {1e-8, 1e9, 1e9 - 1, RunStop::tolerance},  // too small for single precision
      {1e-10, 1e9, 1e9 - 1, RunStop::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tolerance " << c.tolerance << ", " << c.before << " -> "
                                      << c.after);
    const ebq::detail::StopUnlessLoweredBy rule{c.tolerance};
    EXPECT_STREQ(nameOf(rule(c.before, c.after)), nameOf(c.stop));
    // Single-precision totals where the case is exact in single precision.
    const float before = static_cast<float>(c.before), after = static_cast<float>(c.after);
    if (static_cast<double>(before) == c.before || std::isnan(c.before))
      if (static_cast<double>(after) == c.after) {
        EXPECT_STREQ(nameOf(rule(before, after)), nameOf(c.stop));
      }
    if (c.tolerance == 0) {
      EXPECT_STREQ(nameOf(rule(c.before, c.after)),
                   nameOf(ebq::detail::StopUnlessLowered{}(c.before, c.after)));
    }
  }
  // Through the driver: the second sweep gains 0.5 of 90, less than 1%.
  RecordingOptimizer optimizer;
  ScriptedRun<double> run;
  run.totals = {90, 89.5, 80};
  const LabelIndex order[] = {0, 1};
  const auto result = ebq::detail::runSweeps(optimizer, SweepMoves::expansion, order, 2, 10, 100.0,
                                             ebq::detail::StopUnlessLoweredBy{0.01}, run);
  EXPECT_EQ(result.sweeps, 2);
  EXPECT_EQ(result.stop, RunStop::tolerance);
  EXPECT_EQ(result.total, 89.5);
}

TEST(SweepDriver, SwapSweepsOfHeldLabelsSkipOnlyPairsNoSiteHolds) {
  // Two sites with label 0 of 0..3: the first move (0, 3) takes them to 3,
  // after which only pairs with 3 can move a site. The plain swap sweep makes
  // every move; both end with the same labels.
  const LabelIndex order[] = {0, 1, 2, 3};
  struct Case {
    SweepMoves moves;
    std::vector<std::string> made;
  } cases[] = {
      {SweepMoves::swap, {"s03", "s02", "s01", "s13", "s12", "s23"}},
      {SweepMoves::swapOfHeldLabels, {"s03", "s13", "s23"}},
  };
  for (const Case& c : cases) {
    RecordingOptimizer optimizer;
    optimizer.labels = {0, 0};
    optimizer.labeling = optimizer.labels.data();
    ebq::detail::HeldLabels held;
    int moves = 0;
    EXPECT_TRUE(ebq::detail::sweepMoves(optimizer, c.moves, order, 4, held, [&] {
      ++moves;
      return true;
    }));
    EXPECT_EQ(optimizer.moves, c.made);
    EXPECT_EQ(moves, static_cast<int>(c.made.size()));
    EXPECT_EQ(optimizer.labels, (std::vector<LabelIndex>{3, 3}));
  }
}

}  // namespace

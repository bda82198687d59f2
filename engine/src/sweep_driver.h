// The run loop of every run of sweeps: the optimizer's runExpansion and
// runSwap, its single sweeps, and the labelling core's runs (core/src, which
// reaches this header through the engine's internal include path).
//
// A sweep makes one move per label (expansion) or per unordered pair of
// labels (swap), in a label order; a run makes sweeps until a stop rule or
// its sweep limit ends it. What the runs do differently is a parameter here,
// not a copy of the loop: how the order changes before a sweep, what follows
// every move (progress, cancelling, a guard), the type the total energy is
// formed in, and the rule that decides whether another sweep follows.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ebq/types.h"
#include "held_labels.h"

namespace ebq {
namespace detail {

enum class SweepMoves {
  expansion,
  swap,
  // Swap moves but those of two labels that no site holds, which would move
  // nothing: the same labels, without the empty moves (one site with 100,000
  // labels makes a handful of moves instead of 5e9 empty ones).
  swapOfHeldLabels
};

// The moves of one sweep over order[0], ..., order[labels - 1]:
// - expansion: expandLabel(order[0]), ..., expandLabel(order[labels - 1]);
// - swap: each unordered pair once, the smaller label as alpha, the partners
//   of order[i] taken from the end of the order towards its start; the order
//   (2, 0, 3, 1) gives the moves (2, 3), (0, 1), (0, 3), (0, 2), (1, 3),
//   (1, 2).
// - swapOfHeldLabels: the swap moves in the same order but for those of two
//   labels no site holds; `held` keeps the counts between the moves.
// afterMove() follows every move; when it returns false the sweep ends
// there and this returns false. `optimizer` is a DUvuverovuzizu, or anything
// with its labeling, siteCount, expandLabel and swapLabels (the core's moves
// with their fallback to one thread, a test's recorder).
template <class Optimizer, class AfterMove>
bool sweepMoves(Optimizer& optimizer, SweepMoves moves, const LabelIndex* order,
                std::int32_t labels, HeldLabels& held, AfterMove&& afterMove) {
  if (moves == SweepMoves::expansion) {
    for (std::int32_t k = 0; k < labels; ++k) {
      optimizer.expandLabel(order[k]);
      if (!afterMove()) return false;
    }
    return true;
  }
  if (moves == SweepMoves::swapOfHeldLabels) {
    // The partners of a position whose label no site holds are only the
    // positions whose label some site holds.
    const LabelIndex* labeling = optimizer.labeling;
    const SiteIndex sites = optimizer.siteCount();
    const auto n = static_cast<std::size_t>(labels);
    held.start(labeling, sites, order, n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(n);;) {
        j = held.held(i) ? j - 1 : held.heldBelow(j);
        if (j < 0) break;
        const LabelIndex a = order[i];
        const LabelIndex b = order[j];
        if (a < b) {
          optimizer.swapLabels(a, b);
          held.swapped(labeling, sites, order, i, static_cast<std::size_t>(j));
          if (!afterMove()) return false;
        }
      }
    }
    return true;
  }
  for (std::int32_t i = 0; i < labels; ++i) {
    for (std::int32_t j = labels - 1; j >= 0; --j) {
      const LabelIndex a = order[i];
      const LabelIndex b = order[j];
      if (a < b) {
        optimizer.swapLabels(a, b);
        if (!afterMove()) return false;
      }
    }
  }
  return true;
}

// Why a run of sweeps ended; `none` is a stop rule's answer when another
// sweep may follow.
enum class RunStop { none, converged, sweepLimit, cancelled, tolerance };

// The stop rule of the optimizer's runs and the core's: another sweep only
// after a sweep that lowered the total strictly (a NaN total never does).
struct StopUnlessLowered {
  template <class Total>
  RunStop operator()(Total before, Total after) const {
    return before > after ? RunStop::none : RunStop::converged;
  }
};

// The stop rule of the core's runs: StopUnlessLowered, and moreover the end
// of a run after a sweep that lowered the total by less than tolerance x
// |total before it| (RunStop::tolerance). The drop and its bound are formed
// in double whatever Total is, so single- and double-precision totals are
// judged alike. With a tolerance of 0 it decides as StopUnlessLowered does
// (a sweep that lowered a finite total lowered it by more than 0; from an
// infinite total the bound is NaN and stops nothing).
struct StopUnlessLoweredBy {
  double tolerance = 0.0;  // finite, 0 or more

  template <class Total>
  RunStop operator()(Total before, Total after) const {
    const RunStop lowered = StopUnlessLowered{}(before, after);
    if (lowered != RunStop::none) return lowered;
    const double from = static_cast<double>(before);
    return from - static_cast<double>(after) < tolerance * std::fabs(from) ? RunStop::tolerance
                                                                           : RunStop::none;
  }
};

template <class Total>
struct SweepRun {
  Total total;          // after the last sweep (the starting total when none ran)
  std::int32_t sweeps;  // sweeps that ran to their end
  RunStop stop;
};

// Runs sweeps of `moves` over order[0], ..., order[labels - 1], starting
// from the total `start`. The first sweep always runs when maxSweeps >= 1,
// whatever the starting total: a start of 2^24 or more, an infinite or a NaN
// total must not leave the labelling untouched. After every sweep that ran
// to its end, rule(before, after) decides whether another follows (RunStop::
// none) or why the run ends; with the rule's consent the run still ends after
// maxSweeps sweeps (sweepLimit), or when run.afterSweep says so (cancelled).
//
// `run` supplies, all called on this thread:
//   void beforeSweep();        before a sweep's first move (may change the
//                              order's contents: a shuffle)
//   bool afterMove();          after every move; false ends the run at once
//                              (cancelled)
//   Total totalAfter(Total before);  the total once a sweep's moves are over,
//                              whether it ran to its end or not
//   bool afterSweep(Total total, std::int32_t sweeps);  after every sweep
//                              that ran to its end; false asks to end the
//                              run, which counts only when the rule and the
//                              limit would let another sweep follow
// With maxSweeps < 1 nothing is called and the run ends with sweepLimit.
template <class Total, class Optimizer, class Rule, class Run>
SweepRun<Total> runSweeps(Optimizer& optimizer, SweepMoves moves, const LabelIndex* order,
                          std::int32_t labels, std::int32_t maxSweeps, Total start, Rule rule,
                          Run& run) {
  SweepRun<Total> result{start, 0, RunStop::sweepLimit};
  if (maxSweeps < 1) return result;
  HeldLabels held;
  for (;;) {
    const Total before = result.total;
    run.beforeSweep();
    const bool ended =
        sweepMoves(optimizer, moves, order, labels, held, [&] { return run.afterMove(); });
    result.total = run.totalAfter(before);
    if (!ended) {
      result.stop = RunStop::cancelled;
      return result;
    }
    ++result.sweeps;
    RunStop stop = rule(before, result.total);
    if (stop == RunStop::none && result.sweeps >= maxSweeps) stop = RunStop::sweepLimit;
    const bool proceed = run.afterSweep(result.total, result.sweeps);
    if (stop == RunStop::none && !proceed) stop = RunStop::cancelled;
    if (stop != RunStop::none) {
      result.stop = stop;
      return result;
    }
  }
}

}  // namespace detail
}  // namespace ebq

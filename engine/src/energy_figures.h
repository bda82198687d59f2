// The energies of an optimizer's current labelling as the labelling core
// reports them: every term formed in single precision exactly as the moves
// use it (a data cost; a pair cost times its weight, the product in single
// precision), widened to double and summed in double in the engine's fixed
// order (data: sites ascending; pairs: sites ascending, each site's
// neighbour list in its order, a pair counted from its larger site). So the
// figures are reproducible bit for bit and exact to double rounding of the
// single-precision terms, where the optimizer's own single-precision
// energies (totalEnergy and its parts, whose bits never change) drift by
// whole percents over millions of sites.
//
// For the labelling core (core/src), which reaches this header through the
// engine's internal include path; not part of the optimizer's interface.
#pragma once

namespace ebq {

class DUvuverovuzizu;

namespace detail {

struct EnergyFigures {
  double pair = 0.0;
  double data = 0.0;
  double total = 0.0;  // data part + pair part, in double
};

// Runs the optimizer's readiness check (which throws as totalEnergy does),
// then the pair sum and the data sum in double, in that order (a caller's
// cost function sees the calls of totalEnergy), and adds them.
EnergyFigures energyFigures(DUvuverovuzizu& optimizer);

}  // namespace detail
}  // namespace ebq

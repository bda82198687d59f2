// The energy sums of the current labelling, once per cost kind: the whole
// data and pair energies, and the same terms restricted to the sites a move
// would change (the move guard).
//
// Orders that are part of the result, because energies must be reproducible
// bit for bit and because cost functions see every call: the data sum runs
// over the sites ascending; the pair sum over the sites ascending, each
// site's neighbour list in its order, an entry counted only from its larger
// site, the product cost x weight formed in single precision before it is
// added.
//
// The whole sums take the type they accumulate in as a parameter: every term
// is formed in single precision as the moves use it, then widened to `Sum`
// and added. Sum = EnergyValue (float) is the optimizer's own dataEnergy,
// pairEnergy and totalEnergy, whose bits never change; Sum = double gives
// the labelling core's reported figures (energy_figures.h), exact to double
// rounding of the single-precision terms. A volume's sites are walked
// directly, in the order of its lists (volume_layout.h).
#pragma once

#include <cstdint>

#include "cost_kinds.h"
#include "ebq/optimizer.h"
#include "energy_figures.h"
#include "optimizer_runtime.h"
#include "term_ops.h"
#include "volume_layout.h"

namespace ebq {
namespace detail {

struct EnergySums {
  using Optimizer = DUvuverovuzizu;

  template <class Kind, class Sum>
  static Sum dataSum(Optimizer& o) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    const LabelIndex* labeling = o.labeling;
    Sum sum = 0;
    for (SiteIndex s = 0; s < o.numSites; ++s) {
      const CostValue term = Kind::cost(source, s, labeling[s]);
      sum = sum + static_cast<Sum>(term);
    }
    return sum;
  }

  template <class Kind, class Sum>
  static Sum pairSum(Optimizer& o) {
    if (const VolumeLayout* volume = o.runtime->grid.volume)
      return pairSumOver<Kind, Sum>(o, VolumeNeighbors{*volume});
    return pairSumOver<Kind, Sum>(o, ListedNeighbors{o});
  }

  // A site's neighbours and weights as f(neighbour, weight), in the order of
  // the neighbourhood's lists (neighborsOf), or walked directly in a volume
  // (the same order: volume_layout.h).
  struct ListedNeighbors {
    Optimizer& o;
    template <class F>
    void operator()(SiteIndex s, F&& f) const {
      std::int32_t count;
      const SiteIndex* neighbors;
      const CostValue* weights;
      o.neighborsOf(s, count, neighbors, weights);
      for (std::int32_t j = 0; j < count; ++j) f(neighbors[j], weights[j]);
    }
  };
  struct VolumeNeighbors {
    const VolumeLayout& volume;
    template <class F>
    void operator()(SiteIndex s, F&& f) const {
      volume.forEachNeighbor(s, f);
    }
  };

  template <class Kind, class Sum, class Neighbors>
  static Sum pairSumOver(Optimizer& o, const Neighbors& neighborsOf) {
    auto& source = sourceOf<Kind>(o.pairCostSource);
    const LabelIndex* labeling = o.labeling;
    Sum sum = 0;
    for (SiteIndex s = 0; s < o.numSites; ++s) {
      neighborsOf(s, [&](SiteIndex t, CostValue weight) {
        if (t < s) {
          const CostValue term = Kind::cost(source, s, t, labeling[s], labeling[t]) * weight;
          sum = sum + static_cast<Sum>(term);
        }
      });
    }
    return sum;
  }

  // Both whole sums in double, pair sum first, for the installed kinds (the
  // caller has run the readiness check).
  static EnergyFigures figures(Optimizer& o) {
    EnergyFigures f;
    f.pair = o.pairOps->figure(o);
    f.data = o.dataOps->figure(o);
    f.total = f.data + f.pair;
    return f;
  }

  // ---- local sums for the move guard ----------------------------------------------
  // The same terms as the sums above restricted to the changed sites, each
  // pair counted once with its larger-index site as site1 (as in pairSum):
  // from the changed site's own list when the neighbour is smaller, and for
  // a larger neighbour only when that neighbour is not itself changed (its
  // own visit counts the pair otherwise).

  template <class Kind>
  static EnergyValue dataLocal(Optimizer& o, const SiteIndex* changed, std::int32_t count) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    const LabelIndex* labeling = o.labeling;
    EnergyValue sum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i)
      sum = sum + Kind::cost(source, changed[i], labeling[changed[i]]);
    return sum;
  }

  template <class Kind>
  static EnergyValue pairLocal(Optimizer& o, const SiteIndex* changed, std::int32_t count) {
    if (const VolumeLayout* volume = o.runtime->grid.volume)
      return pairLocalOver<Kind>(o, changed, count, VolumeNeighbors{*volume});
    return pairLocalOver<Kind>(o, changed, count, ListedNeighbors{o});
  }

  template <class Kind, class Neighbors>
  static EnergyValue pairLocalOver(Optimizer& o, const SiteIndex* changed, std::int32_t count,
                                   const Neighbors& neighborsOf) {
    auto& source = sourceOf<Kind>(o.pairCostSource);
    const LabelIndex* labeling = o.labeling;
    const std::int32_t* activeIndex = o.activeIndex;
    EnergyValue sum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i) {
      const SiteIndex s = changed[i];
      neighborsOf(s, [&](SiteIndex t, CostValue weight) {
        CostValue term;
        if (t < s)
          term = Kind::cost(source, s, t, labeling[s], labeling[t]) * weight;
        else if (t > s && activeIndex[t] != kChangedMark)
          term = Kind::cost(source, t, s, labeling[t], labeling[s]) * weight;
        else
          return;
        sum = sum + term;
      });
    }
    return sum;
  }
};

}  // namespace detail
}  // namespace ebq

// The core's pair-cost forms in the engine's terms, shared by the run and
// by the property tests.
#pragma once

#include "ebq/labeling.h"
#include "ebq/optimizer.h"

namespace ebq {
namespace detail {

// A table pair cost as the strided view its entries are read through.
inline StridedView tableView(const PairCost& cost) {
  return StridedView{cost.table, cost.tableStride, cost.tableLabel2Stride};
}

inline bool isDistanceForm(PairCostForm form) {
  return form == PairCostForm::potts || form == PairCostForm::linear ||
         form == PairCostForm::quadratic;
}

// The engine's distance source of a potts, linear or quadratic pair cost.
inline PairCostDistance distanceOf(const PairCost& cost) {
  const DistanceFamily family = cost.form == PairCostForm::potts    ? DistanceFamily::potts
                                : cost.form == PairCostForm::linear ? DistanceFamily::linear
                                                                    : DistanceFamily::quadratic;
  return PairCostDistance{family, cost.scale, cost.truncation};
}

}  // namespace detail
}  // namespace ebq

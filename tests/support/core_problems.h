// Problems in the labelling core's terms, for the core's tests (header only:
// the support library itself does not depend on the core).
#pragma once

#include <cstdint>
#include <vector>

#include "ebq/labeling.h"

namespace ebqtest {

// A w x h grid with unit weights over site-major data costs of L labels.
inline ebq::Problem unitGrid(std::int32_t w, std::int32_t h, ebq::LabelIndex L,
                             const std::vector<float>& data) {
  ebq::Problem p;
  p.numSites = w * h;
  p.numLabels = L;
  p.data = ebq::DataCostView{data.data(), L, 1};
  p.neighborhood.form = ebq::NeighborhoodForm::grid;
  p.neighborhood.grid = ebq::GridNeighborhood{w, h, nullptr, nullptr};
  return p;
}

}  // namespace ebqtest

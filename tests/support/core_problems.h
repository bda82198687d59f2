// Problems in the labelling core's terms, for the core's tests (header only:
// the support library itself does not depend on the core).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ebq/labeling.h"
#include "energy_model.h"
#include "problems.h"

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

// A problem as the core sees it, on a grid or a general graph, plus the
// model of the same problem.
struct CoreCase {
  Problem model;  // data site-major, pair table label-major
  std::vector<float> right, down;          // grid weights
  std::vector<std::int64_t> starts, rows;  // lower-triangular pairs
  std::vector<double> values;
  int width = 0, height = 0;
  std::vector<ebq::LabelIndex> start;

  ebq::Problem problem(bool grid) const {
    ebq::Problem p;
    p.numSites = model.numSites;
    p.numLabels = model.numLabels;
    p.data = ebq::DataCostView{model.data.data(), model.numLabels, 1};
    if (grid) {
      p.neighborhood.form = ebq::NeighborhoodForm::grid;
      p.neighborhood.grid = ebq::GridNeighborhood{width, height, right.data(), down.data()};
    } else {
      p.neighborhood.form = ebq::NeighborhoodForm::pairs;
      p.neighborhood.pairs = ebq::PairListCsc{starts.data(), rows.data(), values.data(), 64, 64};
    }
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = model.pair.data();
    p.pairCost.tableStride = model.numLabels;
    p.initialLabels = start.data();
    return p;
  }
  // The neighbour lists of either form, as the engine reads them.
  NeighborLists lists(bool grid) const {
    return grid ? gridLists(width, height, right, down)
                : generalGraphLists(model.numSites, model.edges);
  }
};

// A w x h grid with fractional costs and weights (so every rounding shows),
// given both as the grid form and as a random general graph; with
// `integral`, whole-number costs and weights (every sum exact).
inline CoreCase coreCase(unsigned seed, int w, int h, int labels, bool integral = false) {
  CoreCase c;
  c.model = randomProblem(seed, w * h, labels, 0.2, integral);
  c.width = w;
  c.height = h;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.25f, 2.0f);
  const auto weight = [&] {
    const float v = unit(rng);
    return integral ? std::floor(2.0f * v) : v;
  };
  for (int s = 0; s < w * h; ++s) {
    c.right.push_back(weight());
    c.down.push_back(weight());
    c.start.push_back(static_cast<ebq::LabelIndex>(rng() % labels));
  }
  // The random edges as a lower-triangular sparse matrix: column by column,
  // rows ascending, which is also the registration order of the model.
  std::vector<Edge> sorted;
  for (const auto& e : c.model.edges)
    sorted.push_back({std::max(e.a, e.b), std::min(e.a, e.b), e.weight});
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& x, const auto& y) { return x.b != y.b ? x.b < y.b : x.a < y.a; });
  c.model.edges = sorted;
  c.starts.assign(w * h + 1, 0);
  for (const auto& e : sorted) {
    c.rows.push_back(e.a);
    c.values.push_back(e.weight);
    ++c.starts[e.b + 1];
  }
  for (int j = 0; j < w * h; ++j) c.starts[j + 1] += c.starts[j];
  return c;
}

}  // namespace ebqtest

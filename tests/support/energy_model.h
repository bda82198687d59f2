// The one model of the energy in the tests: the neighbour order each
// neighbourhood reads its pairs in, a plain single-precision evaluation of
// the energy in the engine's order of summation, the plug-ins' guided pair
// costs, brute-force minima and enumerated moves.
//
// Nothing here uses the engine: the models are written from the behaviour
// the engine must have, so that the tests compare two independent answers.
// The fuzz targets, the engine, core and plug-in tests all evaluate with
// plainEnergy over these lists.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "problems.h"

namespace ebqtest {

using NeighborList = std::vector<std::pair<int, float>>;  // (neighbour, weight)
using NeighborLists = std::vector<NeighborList>;

// A list read in chunks of four, the last chunk first, each chunk in order:
// e5..e8 before e1..e4.
inline NeighborList inChunksOfFour(const NeighborList& in) {
  NeighborList read;
  const int chunks = (static_cast<int>(in.size()) + 3) / 4;
  for (int c = chunks - 1; c >= 0; --c)
    for (int k = 4 * c; k < 4 * c + 4 && k < static_cast<int>(in.size()); ++k)
      read.push_back(in[k]);
  return read;
}

// The lists a general graph builds from pairs registered in order: each pair
// appends to site a, then to site b (a self pair appends twice to its site);
// a site's entries are read in chunks of four, the newest chunk first, each
// chunk in the order of appending: e5..e8 before e1..e4.
inline NeighborLists generalGraphLists(int numSites, const std::vector<Edge>& edges) {
  NeighborLists appended(static_cast<std::size_t>(numSites));
  for (const Edge& e : edges) {
    appended[e.a].push_back({e.b, e.weight});
    appended[e.b].push_back({e.a, e.weight});
  }
  NeighborLists read(static_cast<std::size_t>(numSites));
  for (int s = 0; s < numSites; ++s) read[s] = inChunksOfFour(appended[s]);
  return read;
}

// The lists of a volume of w x h x d sites (site x + y * w + z * w * h), 6-
// or 26-connected: a site's neighbours in ascending site order, read in
// groups of four from the first, the last group first (the general graph's
// reading of the same pairs registered from a lower-triangular matrix).
// weightOf(s, t) is the weight of the pair {s, t}.
template <class WeightOf>
NeighborLists volumeLists(int w, int h, int d, int connectivity, WeightOf weightOf) {
  NeighborLists lists(static_cast<std::size_t>(w) * h * d);
  for (int z = 0; z < d; ++z)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int s = x + y * w + z * w * h;
        NeighborList ascending;
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int steps = (dx != 0) + (dy != 0) + (dz != 0);
              if (steps == 0 || (connectivity == 6 && steps != 1)) continue;
              const int nx = x + dx, ny = y + dy, nz = z + dz;
              if (nx < 0 || nx >= w || ny < 0 || ny >= h || nz < 0 || nz >= d) continue;
              const int t = nx + ny * w + nz * w * h;
              ascending.push_back({t, weightOf(s, t)});
            }
        lists[s] = inChunksOfFour(ascending);
      }
  return lists;
}

// The lists of a 4-connected grid (site x + y * w): horizontal neighbours
// before vertical ones, the row above before the row below, left before
// right except in the top and bottom rows (corners excluded), which list the
// right neighbour first. An edge weighs right[s] (s -- s + 1) or down[s]
// (s -- s + w) at its smaller site; empty arrays mean weight 1.
inline NeighborLists gridLists(int w, int h, const std::vector<float>& right,
                               const std::vector<float>& down) {
  const auto weight = [](const std::vector<float>& a, int s) { return a.empty() ? 1.0f : a[s]; };
  NeighborLists lists(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int s = x + y * w;
      NeighborList& l = lists[s];
      const bool rightFirst = (y == 0 || y == h - 1) && x > 0 && x < w - 1;
      if (rightFirst) {
        l.push_back({s + 1, weight(right, s)});
        l.push_back({s - 1, weight(right, s - 1)});
      } else {
        if (x > 0) l.push_back({s - 1, weight(right, s - 1)});
        if (x < w - 1) l.push_back({s + 1, weight(right, s)});
      }
      if (y > 0) l.push_back({s - w, weight(down, s - w)});
      if (y < h - 1) l.push_back({s + w, weight(down, s)});
    }
  return lists;
}

template <class Sum>
struct EnergyIn {
  Sum pair, data, total;
};
// The engine's single-precision energies (the optimizer classes, the
// plug-ins) and the labelling core's figures in double.
using Energy = EnergyIn<float>;
using Figures = EnergyIn<double>;

// Plain evaluation: the pair sum (sites ascending, list order, an entry
// counted from its larger site with that site first: pairCost(s, t, labels[s],
// labels[t]) x weight rounded to float before it is added), then the data sum
// (sites ascending), then the total. Every term is a float; Sum = float adds
// them in float and total = pair + data (the engine's energies), Sum =
// double widens each term and adds in double, total = data + pair (the
// core's figures). `labels` is indexed by site.
template <class Sum, class Labels, class DataCost, class PairCost>
EnergyIn<Sum> plainSums(const NeighborLists& lists, const Labels& labels, DataCost dataCost,
                        PairCost pairCost) {
  const int sites = static_cast<int>(lists.size());
  Sum pair = 0;
  for (int s = 0; s < sites; ++s)
    for (const auto& [t, w] : lists[s])
      if (t < s) {
        const float term = pairCost(s, t, labels[s], labels[t]) * w;
        pair = pair + static_cast<Sum>(term);
      }
  Sum data = 0;
  for (int s = 0; s < sites; ++s) {
    const float term = dataCost(s, labels[s]);
    data = data + static_cast<Sum>(term);
  }
  return {pair, data, data + pair};
}
template <class Labels, class DataCost, class PairCost>
Energy plainEnergy(const NeighborLists& lists, const Labels& labels, DataCost dataCost,
                   PairCost pairCost) {
  return plainSums<float>(lists, labels, dataCost, pairCost);
}

// The same for a Problem's tables.
template <class Sum = float>
EnergyIn<Sum> plainSums(const Problem& p, const NeighborLists& lists, const int* labels) {
  return plainSums<Sum>(
      lists, labels, [&](int s, int l) { return p.dataCost(s, l); },
      [&](int, int, int l1, int l2) { return p.pairCost(l1, l2); });
}
inline Energy plainEnergy(const Problem& p, const NeighborLists& lists, const int* labels) {
  return plainSums<float>(p, lists, labels);
}
inline Figures plainFigures(const Problem& p, const NeighborLists& lists, const int* labels) {
  return plainSums<double>(p, lists, labels);
}
inline float pairEnergy(const Problem& p, const NeighborLists& lists, const int* labels) {
  return plainEnergy(p, lists, labels).pair;
}
inline float dataEnergy(const Problem& p, const int* labels) {
  float sum = 0.0f;
  for (int s = 0; s < p.numSites; ++s) sum = sum + p.dataCost(s, labels[s]);
  return sum;
}
inline float totalEnergy(const Problem& p, const NeighborLists& lists, const int* labels) {
  return plainEnergy(p, lists, labels).total;
}

// ---- label costs ------------------------------------------------------------------

// A subset of labels with its cost, charged once when some site takes one of
// its labels; a cost per label is the subset of that one label.
struct LabelSubset {
  std::vector<int> labels;
  float cost;
};

// The label costs as the core orders them: the per-label costs first (one
// subset per label, in label order; none when `perLabel` is empty), then the
// given subsets in their order.
inline std::vector<LabelSubset> labelSubsetsInOrder(const std::vector<float>& perLabel,
                                                    const std::vector<LabelSubset>& subsets) {
  std::vector<LabelSubset> all;
  for (std::size_t l = 0; l < perLabel.size(); ++l) all.push_back({{static_cast<int>(l)}, perLabel[l]});
  all.insert(all.end(), subsets.begin(), subsets.end());
  return all;
}

// Plain evaluation of the label-cost part: the cost of every subset of which
// some site holds a label, in the order of `subsets`, summed in Sum from 0.
template <class Sum, class Labels>
Sum plainLabelEnergy(const std::vector<LabelSubset>& subsets, const Labels& labels, int numSites) {
  Sum sum = 0;
  for (const LabelSubset& subset : subsets) {
    bool used = false;
    for (int s = 0; s < numSites && !used; ++s)
      for (int l : subset.labels) used = used || labels[s] == l;
    if (used) sum = sum + static_cast<Sum>(subset.cost);
  }
  return sum;
}

// ---- the plug-ins' guided pair costs ----------------------------------------

// The guide image and, for the gated cost, three channel images (null for
// the plain guided cost).
struct GuideImages {
  const float* guide = nullptr;
  const float* channels[3] = {nullptr, nullptr, nullptr};
};

// Labels against the order of the two guide values (the site with the larger
// value has the smaller label) cost 10000; all others their distance.
inline float guidedCostModel(const GuideImages& images, int s1, int s2, int l1, int l2) {
  const float* guide = images.guide;
  if (guide[s1] > guide[s2] && l1 < l2) return 10000.0f;
  if (guide[s2] > guide[s1] && l2 < l1) return 10000.0f;
  return static_cast<float>(l1 > l2 ? l1 - l2 : l2 - l1);
}
// The gate is open when every channel differs by less than 1 (a difference
// of NaN keeps it closed); a closed gate charges the label distance alone.
inline float gatedGuidedCostModel(const GuideImages& images, int s1, int s2, int l1, int l2) {
  for (const float* channel : images.channels)
    if (!(std::fabs(channel[s1] - channel[s2]) < 1.0f))
      return static_cast<float>(l1 > l2 ? l1 - l2 : l2 - l1);
  return guidedCostModel(images, s1, s2, l1, l2);
}

// ---- minima and moves by enumeration --------------------------------------------

// Calls visit(labels) for every labelling in which the sites of `free` take
// each label of `options` and all other sites keep `start`.
inline void forEachAssignment(const std::vector<int>& start, const std::vector<int>& free,
                              const std::vector<int>& options,
                              const std::function<void(const std::vector<int>&)>& visit) {
  std::vector<int> labels = start;
  std::vector<std::size_t> digit(free.size(), 0);
  for (;;) {
    for (std::size_t i = 0; i < free.size(); ++i) labels[free[i]] = options[digit[i]];
    visit(labels);
    std::size_t i = 0;
    while (i < free.size() && ++digit[i] == options.size()) digit[i++] = 0;
    if (i == free.size()) return;
  }
}

// The lowest energy over all labellings.
inline float bruteForceMinimum(const Problem& p, const NeighborLists& lists) {
  std::vector<int> all(p.numSites), options(p.numLabels);
  for (int s = 0; s < p.numSites; ++s) all[s] = s;
  for (int l = 0; l < p.numLabels; ++l) options[l] = l;
  float best = 0.0f;
  bool first = true;
  forEachAssignment(std::vector<int>(p.numSites, 0), all, options, [&](const std::vector<int>& x) {
    const float e = totalEnergy(p, lists, x.data());
    if (first || e < best) best = e;
    first = false;
  });
  return best;
}

// The lowest energy any single expansion move (every site may keep its label
// or take alpha) or swap move (every site labelled alpha or beta takes alpha
// or beta) reaches from `labels`, found by enumerating all its assignments.
inline float bestExpansionMove(const Problem& p, const NeighborLists& lists,
                               const std::vector<int>& labels, int alpha) {
  float best = totalEnergy(p, lists, labels.data());
  std::vector<int> free;
  for (int s = 0; s < p.numSites; ++s)
    if (labels[s] != alpha) free.push_back(s);
  // Each free site keeps its label (option 0) or takes alpha (option 1),
  // enumerated as a two-valued choice mapped back below.
  std::vector<int> choice(p.numSites, 0);
  forEachAssignment(choice, free, {0, 1}, [&](const std::vector<int>& c) {
    std::vector<int> x = labels;
    for (int s : free)
      if (c[s] == 1) x[s] = alpha;
    const float e = totalEnergy(p, lists, x.data());
    if (e < best) best = e;
  });
  return best;
}
inline float bestSwapMove(const Problem& p, const NeighborLists& lists,
                          const std::vector<int>& labels, int alpha, int beta) {
  float best = totalEnergy(p, lists, labels.data());
  std::vector<int> free;
  for (int s = 0; s < p.numSites; ++s)
    if (labels[s] == alpha || labels[s] == beta) free.push_back(s);
  forEachAssignment(labels, free, {alpha, beta}, [&](const std::vector<int>& x) {
    const float e = totalEnergy(p, lists, x.data());
    if (e < best) best = e;
  });
  return best;
}

}  // namespace ebqtest

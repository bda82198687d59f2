// Independent models for the optimizer tests: small random problems, the
// neighbour order a general graph reads its pairs in, a plain single-precision
// energy evaluation, brute-force minima and enumerated moves.
//
// Nothing here uses the engine: the models are written from the behaviour
// the engine must have, so that the tests compare two independent answers.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace optimizer_oracle {

struct Edge {
  int a;
  int b;
  float weight;
};

// A labelling problem with a site-major data table (numSites x numLabels)
// and a label-major pair table (numLabels x numLabels).
struct Problem {
  int numSites = 0;
  int numLabels = 0;
  std::vector<float> data;
  std::vector<float> pair;
  std::vector<Edge> edges;  // in registration order

  float dataCost(int s, int l) const { return data[static_cast<std::size_t>(s) * numLabels + l]; }
  float pairCost(int l1, int l2) const { return pair[static_cast<std::size_t>(l1) * numLabels + l2]; }
};

using NeighborList = std::vector<std::pair<int, float>>;  // (neighbour, weight)
using NeighborLists = std::vector<NeighborList>;

// The lists a general graph builds from edges registered in order: each pair
// appends to site a, then to site b; a site's entries are read in chunks of
// four, the newest chunk first, each chunk in the order of appending.
inline NeighborLists generalGraphLists(int numSites, const std::vector<Edge>& edges) {
  NeighborLists appended(numSites);
  for (const Edge& e : edges) {
    appended[e.a].push_back({e.b, e.weight});
    appended[e.b].push_back({e.a, e.weight});
  }
  NeighborLists read(numSites);
  for (int s = 0; s < numSites; ++s) {
    const NeighborList& in = appended[s];
    const int chunks = (static_cast<int>(in.size()) + 3) / 4;
    for (int c = chunks - 1; c >= 0; --c)
      for (int k = 4 * c; k < 4 * c + 4 && k < static_cast<int>(in.size()); ++k)
        read[s].push_back(in[k]);
  }
  return read;
}

// The lists of a 4-connected grid (w, h >= 2; site x + y * w): horizontal
// neighbours before vertical ones, the row above before the row below, left
// before right except in the top and bottom rows (corners excluded), which
// list the right neighbour first. An edge weighs right[s] (s -- s + 1) or
// down[s] (s -- s + w) at its smaller site; empty arrays mean weight 1.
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

// Plain evaluation: the pair sum (sites ascending, list order, an entry
// counted from its larger site, cost x weight rounded before it is added),
// then the data sum (sites ascending), then pair + data; all in float.
inline float pairEnergy(const Problem& p, const NeighborLists& lists, const int* labels) {
  float sum = 0.0f;
  for (int s = 0; s < p.numSites; ++s)
    for (const auto& [t, w] : lists[s])
      if (t < s) {
        const float term = p.pairCost(labels[s], labels[t]) * w;
        sum = sum + term;
      }
  return sum;
}
inline float dataEnergy(const Problem& p, const int* labels) {
  float sum = 0.0f;
  for (int s = 0; s < p.numSites; ++s) sum = sum + p.dataCost(s, labels[s]);
  return sum;
}
inline float totalEnergy(const Problem& p, const NeighborLists& lists, const int* labels) {
  const float pair = pairEnergy(p, lists, labels);
  const float data = dataEnergy(p, labels);
  return pair + data;
}

// Random problem on a random graph. Costs are whole numbers when `integral`
// (exact in float, so minima compare exactly), otherwise arbitrary fractions.
// The pair cost is a truncated linear metric, symmetric and zero on the
// diagonal, so that every expansion and swap move is exact.
inline Problem randomProblem(unsigned seed, int numSites, int numLabels, double edgeProbability,
                             bool integral) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto value = [&](float scale) {
    const float v = unit(rng) * scale;
    return integral ? static_cast<float>(static_cast<int>(v)) : v;
  };
  Problem p;
  p.numSites = numSites;
  p.numLabels = numLabels;
  for (int i = 0; i < numSites * numLabels; ++i) p.data.push_back(value(10.0f));
  const float step = integral ? 2.0f : 1.0f + unit(rng);
  const float cap = integral ? 5.0f : 2.5f + unit(rng);
  for (int l1 = 0; l1 < numLabels; ++l1)
    for (int l2 = 0; l2 < numLabels; ++l2) {
      const float linear = step * static_cast<float>(l1 > l2 ? l1 - l2 : l2 - l1);
      p.pair.push_back(linear < cap ? linear : cap);
    }
  for (int a = 0; a < numSites; ++a)
    for (int b = a + 1; b < numSites; ++b)
      if (unit(rng) < edgeProbability) {
        const Edge e = (unit(rng) < 0.5f) ? Edge{a, b, 0.0f} : Edge{b, a, 0.0f};
        p.edges.push_back({e.a, e.b, integral ? 1.0f + value(3.0f) : 0.25f + value(2.0f)});
      }
  return p;
}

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

}  // namespace optimizer_oracle

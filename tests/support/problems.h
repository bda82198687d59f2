// The one problem generator of the tests: labelling problems in plain
// numbers, made from a seed.
//
// randomProblem draws from the standard library's mt19937 and its
// distributions: fractional or whole-number costs on a random graph, for the
// tests that compare the engine with the models of energy_model.h. Its
// values depend on the standard library, so nothing committed (such as the
// determinism lines) may depend on them.
//
// sampleProblem and Lcg use a local linear congruential generator, so every
// compiler and standard library builds the same problem bit for bit: for the
// fault-injection runs and the determinism probes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace ebqtest {

// A neighbour pair in registration order: addNeighborPair(a, b, weight).
struct Edge {
  int a;
  int b;
  float weight;
};

// A labelling problem with a site-major data table (numSites x numLabels), a
// label-major pair table (numLabels x numLabels; empty when the problem's
// pair cost is a function) and its neighbour pairs in registration order.
struct Problem {
  int numSites = 0;
  int numLabels = 0;
  std::vector<float> data;
  std::vector<float> pair;
  std::vector<Edge> edges;
  std::vector<int> initialLabels;  // empty when the problem has no start of its own

  float dataCost(int s, int l) const { return data[static_cast<std::size_t>(s) * numLabels + l]; }
  float pairCost(int l1, int l2) const {
    return pair[static_cast<std::size_t>(l1) * numLabels + l2];
  }
};

// Random problem on a random graph (each pair of sites linked with
// edgeProbability, registered in either order). Costs are whole numbers when
// `integral` (exact in float, so minima compare exactly), otherwise
// arbitrary fractions. The pair cost is a truncated linear metric, symmetric
// and zero on the diagonal, so that every expansion and swap move is exact.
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

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // 0 .. n-1
  std::int32_t below(std::int32_t n) {
    return static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(n));
  }
  // A multiple of 1/8 in [0, limit): exact in single precision.
  float eighths(std::int32_t limit) { return static_cast<float>(below(limit * 8)) * 0.125f; }

 private:
  std::uint32_t state_;
};

// Pair cost min(|l1 - l2|, 2): a truncated linear cost of the plain-function
// kind.
inline float truncatedLinear(std::int32_t, std::int32_t, std::int32_t label1, std::int32_t label2) {
  const std::int32_t d = label1 > label2 ? label1 - label2 : label2 - label1;
  return static_cast<float>(d < 2 ? d : 2);
}

// `pairs` random pairs of distinct sites (repeats possible), each registered
// larger site first, with positive weights; data costs in [0, 20) and
// initial labels random; the pair table holds truncatedLinear.
inline Problem sampleProblem(std::uint32_t seed, std::int32_t sites, std::int32_t labels,
                             std::int32_t pairs) {
  Lcg rng(seed);
  Problem p;
  p.numSites = sites;
  p.numLabels = labels;
  for (std::int32_t i = 0; i < sites * labels; ++i) p.data.push_back(rng.eighths(20));
  for (std::int32_t s = 0; s < sites; ++s) p.initialLabels.push_back(rng.below(labels));
  for (std::int32_t k = 0; k < pairs; ++k) {
    const std::int32_t a = rng.below(sites);
    std::int32_t b = rng.below(sites - 1);
    if (b >= a) ++b;
    p.edges.push_back({a > b ? a : b, a > b ? b : a, 0.125f + rng.eighths(4)});
  }
  for (std::int32_t l1 = 0; l1 < labels; ++l1)
    for (std::int32_t l2 = 0; l2 < labels; ++l2) p.pair.push_back(truncatedLinear(0, 0, l1, l2));
  return p;
}

}  // namespace ebqtest

// Small fixed labelling problems for the reliability tests (fault injection,
// determinism probe). They are generated from a seed with a local linear
// congruential generator, so every compiler and standard library builds the
// same problem bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace ebqsample {

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // 0 .. n-1
  std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(n)); }
  // A multiple of 1/8 in [0, limit): exact in single precision.
  float eighths(std::int32_t limit) { return static_cast<float>(below(limit * 8)) * 0.125f; }

 private:
  std::uint32_t state_;
};

struct NeighborPair {
  std::int32_t site1;  // the larger index
  std::int32_t site2;
  float weight;
};

struct Problem {
  std::int32_t sites = 0;
  std::int32_t labels = 0;
  std::vector<float> dataCosts;  // site after site: dataCosts[s * labels + l]
  std::vector<std::int32_t> initialLabels;
  std::vector<NeighborPair> pairs;
};

// `pairs` random pairs of distinct sites (repeats possible), positive
// weights; data costs in [0, 20), initial labels random.
inline Problem makeProblem(std::uint32_t seed, std::int32_t sites, std::int32_t labels, std::int32_t pairs) {
  Lcg rng(seed);
  Problem p;
  p.sites = sites;
  p.labels = labels;
  for (std::int32_t i = 0; i < sites * labels; ++i) p.dataCosts.push_back(rng.eighths(20));
  for (std::int32_t s = 0; s < sites; ++s) p.initialLabels.push_back(rng.below(labels));
  for (std::int32_t k = 0; k < pairs; ++k) {
    const std::int32_t a = rng.below(sites);
    std::int32_t b = rng.below(sites - 1);
    if (b >= a) ++b;
    p.pairs.push_back({a > b ? a : b, a > b ? b : a, 0.125f + rng.eighths(4)});
  }
  return p;
}

// Pair cost min(|l1 - l2|, 2): a truncated linear cost of the plain-function
// kind.
inline float truncatedLinear(std::int32_t, std::int32_t, std::int32_t label1, std::int32_t label2) {
  const std::int32_t d = label1 > label2 ? label1 - label2 : label2 - label1;
  return static_cast<float>(d < 2 ? d : 2);
}

}  // namespace ebqsample

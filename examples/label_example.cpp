// Labels a small synthetic image through the labelling core (ebq::label):
// the data costs are read in place from an image-shaped array, the
// neighbourhood is the 4-connected grid with contrast-free unit weights, and
// the pair cost is truncated linear. The move guard is on and a progress
// callback prints one line per sweep.
//
// The image is a bright square on a dark background with deterministic
// noise; each pixel gets one of four intensity levels.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ebq/labeling.h"

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 10;
constexpr int kLevels = 4;

ebq::ProgressAnswer printSweep(const ebq::Progress& progress, void*) {
  if (progress.sweepEnd)
    std::printf("sweep %d: energy %.1f after %lld move%s\n", progress.sweep,
                static_cast<double>(progress.energy), static_cast<long long>(progress.moves),
                progress.moves == 1 ? "" : "s");
  return ebq::ProgressAnswer::proceed;
}

}  // namespace

int main() {
  // Data costs with the labels last: cost of level l at pixel (x, y) is
  // costs[(x + y * kWidth) + l * kWidth * kHeight].
  const int sites = kWidth * kHeight;
  std::vector<float> costs(static_cast<std::size_t>(sites) * kLevels);
  std::uint32_t noise = 777u;  // fixed seed: the output never changes
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 8 && x < 16 && y >= 2 && y < 8;
      noise = noise * 1664525u + 1013904223u;
      const float value =
          (inside ? 235.0f : 10.0f) + static_cast<float>(noise >> 27) * 3.0f - 48.0f;
      for (int l = 0; l < kLevels; ++l)
        costs[static_cast<std::size_t>(x + y * kWidth + l * sites)] =
            std::fabs(value - 80.0f * static_cast<float>(l)) / 16.0f;
    }

  ebq::Problem problem;
  problem.numSites = sites;
  problem.numLabels = kLevels;
  problem.data = ebq::DataCostView{costs.data(), 1, sites};
  problem.neighborhood.form = ebq::NeighborhoodForm::grid;
  problem.neighborhood.grid = ebq::GridNeighborhood{kWidth, kHeight, nullptr, nullptr};
  problem.pairCost.form = ebq::PairCostForm::linear;
  problem.pairCost.scale = 3.0f;
  problem.pairCost.truncation = 2.0f;
  // No starting labels: each pixel starts on its cheapest level.

  ebq::Options options;
  options.guard = true;
  options.progress = printSweep;

  std::vector<ebq::LabelIndex> labels(sites);
  ebq::Result result;
  try {
    ebq::label(problem, options, labels.data(), result);
  } catch (const ebq::Error& error) {
    std::fprintf(stderr, "labelling failed: %s\n", error.message);
    return 1;
  }
  std::printf("energy %.1f -> %.1f (%s after %d sweep%s)\n",
              static_cast<double>(result.energyBefore), static_cast<double>(result.energy),
              ebq::stopReasonName(result.stopReason), result.sweeps, result.sweeps == 1 ? "" : "s");
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      std::putchar('0' + labels[static_cast<std::size_t>(x + y * kWidth)]);
    std::putchar('\n');
  }
  return 0;
}

// The grid moves of the labelling core on both grid searches: the same run
// (one thread, the grid solver) on the two-tree search and on the
// incremental breadth-first search in turn, in one process, and the median
// time of each. It measures the choice of search for move networks
// (searchFor in engine/src/grid_search_ibfs.h) on every connectivity.
//
// Problem: 16 labels standing for 16 intensity levels, data cost
// |I - level| (I in [0, 1]), pair cost min(|label1 - label2|, 4) with a
// uniform weight of 0.02. 4- and 8-connected: the photograph fruits.ppm
// resampled to the given megapixels; 6- and 26-connected: a volume of
// 128 x 128 x D voxels (D from the megapixels) of smooth waves with a
// little noise from a fixed seed.
//
// Usage: grid_search_moves_bench CONNECTIVITY MEGAPIXELS expansion|swap [RUNS] [SWEEPS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ebq/labeling.h"
#include "ebq/testing/grid_search.h"
#include "image_grid.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CONNECTIVITY MEGAPIXELS expansion|swap [RUNS] [SWEEPS]\n",
                 argv[0]);
    return 2;
  }
  const int connectivity = std::atoi(argv[1]);
  const double mp = std::atof(argv[2]);
  const std::string move = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const int sweeps = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  constexpr int kLabels = 16;
  int width = 0, height = 0, depth = 1;
  std::vector<float> intensity;
  if (connectivity == 4 || connectivity == 8) {
    const ebq::bench::RgbImage image = ebq::bench::resample(
        ebq::bench::loadPpm(ebq::bench::dataFile("fruits.ppm")), std::llround(mp * 1e6));
    width = image.width;
    height = image.height;
    intensity = ebq::bench::intensity(image);
    for (float& v : intensity) v /= 255.0f;
  } else if (connectivity == 6 || connectivity == 26) {
    width = 128;
    height = 128;
    depth = std::max(2, static_cast<int>(mp * 1e6 / (128 * 128)));
    intensity.resize(static_cast<std::size_t>(width) * height * depth);
    unsigned seed = 1;
    for (std::size_t i = 0; i < intensity.size(); ++i) {
      const int x = static_cast<int>(i % width), y = static_cast<int>(i / width % height),
                z = static_cast<int>(i / (width * height));
      seed = seed * 1103515245u + 12345u;
      intensity[i] = 0.5f + 0.4f * std::sin(x * 0.07f + z * 0.05f) * std::cos(y * 0.06f) +
                     static_cast<float>((seed >> 16) % 100) * 0.002f;
    }
  } else {
    std::fprintf(stderr, "connectivity 4, 8, 6 or 26\n");
    return 2;
  }
  const long long n = static_cast<long long>(width) * height * depth;
  std::vector<float> data(static_cast<std::size_t>(n) * kLabels);
  for (int l = 0; l < kLabels; ++l)
    for (long long i = 0; i < n; ++i)
      data[l * n + i] = std::fabs(intensity[i] - (l + 0.5f) / kLabels);
  ebq::Problem p;
  p.numSites = static_cast<ebq::SiteIndex>(n);
  p.numLabels = kLabels;
  p.data = ebq::DataCostView{data.data(), 1, n};
  p.neighborhood.form = ebq::NeighborhoodForm::grid;
  p.neighborhood.grid.width = width;
  p.neighborhood.grid.height = height;
  p.neighborhood.grid.depth = depth;
  p.neighborhood.grid.connectivity = connectivity;
  p.neighborhood.grid.weight = 0.02f;
  p.pairCost.form = ebq::PairCostForm::linear;
  p.pairCost.truncation = 4.0f;
  ebq::Options o;
  o.moves = move == "swap" ? ebq::MoveKind::swap : ebq::MoveKind::expansion;
  o.solver = ebq::Solver::grid;
  o.threads = 1;
  o.maxSweeps = sweeps;
  std::vector<ebq::LabelIndex> labels(static_cast<std::size_t>(n));
  const std::int32_t searches[2] = {ebq::kTwoTreeGridSearch, ebq::kBreadthFirstGridSearch};
  std::vector<double> seconds[2];
  double energy[2] = {0.0, 0.0};
  for (int r = 0; r < runs; ++r)
    for (int s = 0; s < 2; ++s) {
      ebq::setGridSearchForTesting(searches[s]);
      ebq::Result result;
      const auto start = std::chrono::steady_clock::now();
      ebq::label(p, o, labels.data(), result);
      seconds[s].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      energy[s] = result.energy;
    }
  ebq::setGridSearchForTesting(ebq::kDefaultGridSearch);
  const double tree = ebq::bench::median(seconds[0]), ibfs = ebq::bench::median(seconds[1]);
  std::printf("%d-connected %d x %d x %d, %s, %d sweep(s), medians of %d runs: two-tree %.3f s, "
              "breadth-first %.3f s, two-tree / breadth-first %.2f; energies %.9g %.9g\n",
              connectivity, width, height, depth, move.c_str(), sweeps, runs, tree, ibfs,
              tree / ibfs, energy[0], energy[1]);
  return 0;
}

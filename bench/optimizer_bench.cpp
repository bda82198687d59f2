// Expansion and swap runs of the multi-label optimizer on photographs.
//
// Problem: a photograph resampled to 0.25, 1 and 4 megapixels; 16 labels
// standing for 16 intensity levels; data cost |I - level| per pixel and
// label; pair cost a truncated-linear table times contrast-sensitive edge
// weights on the 4-connected grid. Costs are in units of the intensity range
// (I in [0, 1]): a run only starts when E + 1, rounded to single precision,
// exceeds the starting energy E, which fails for every E of 2^25 or more, so
// costs in units of 0..255 would stop every run at 1 megapixel and above
// before its first sweep. Each problem is solved on both
// neighbourhoods: the grid (per-edge weights through the directional pair
// table) and a general graph given the same edges in one addNeighborPairs
// call; and the grid once more with its moves on the grid max-flow
// ("gridflow", the solver of the labelling core's grid problems) instead of
// the general flow network.
//
// Every configuration runs in a fresh process (the program re-executes
// itself), so that the peak resident memory reported is that of one run.
// Time inside max-flow is measured through the engine's move observer.
//
// With --keep-heap the C library is told not to hand freed heap memory back
// to the system (M_TRIM_THRESHOLD). By default every move's node and arc
// chunks are returned when the move ends and faulted in again by the next
// move; the option shows how much of the time outside max-flow that costs.
//
// With --threads N a move may build its network on N threads (the results
// are the same bits for every N).
//
// The other neighbourhoods run through the labelling core (ebq::label), as
// ebq_label and ebq.label do, on its general network ("grid8", "volume6")
// or on the grid solver ("gridflow8", "volumeflow6"): the photograph's
// 8-connected grid, and a volume of 32 planes, each the photograph at
// 1/32 of the megapixels plus a little noise that differs from plane to
// plane, 6-connected. Their weights are the contrast-sensitive weights
// above along every layer (the diagonals divided by sqrt 2 before
// rounding); the costs are the same data table and truncated-linear pair
// table. The core's runs stop after --sweeps sweeps or when a sweep does
// not lower the energy; their time is that of ebq::label, setting the run
// up included (their setup column shows 0). They run only when asked for
// with --run.
//
// Usage: optimizer_bench [--sweeps N] [--data table|function] [--image NAME]
//                        [--keep-heap] [--threads N]
//        (one child per configuration: --run <grid|gridflow|general|grid8|gridflow8|
//         volume6|volumeflow6> <expansion|swap> <megapixels> ...)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ebq/labeling.h"
#include "ebq/optimizer.h"
#include "ebq/testing/move_observer.h"
#include "grid_moves.h"
#include "image_grid.h"

namespace {

using Clock = std::chrono::steady_clock;
using ebq::CostValue;
using ebq::LabelIndex;
using ebq::SiteIndex;

constexpr int kLabels = 16;

struct Options {
  int threads = 1;  // threads a move may use to build its network
  int sweeps = 3;
  std::string data = "table";
  std::string image = "fruits.ppm";
  bool keepHeap = false;
};

// ---- time inside max-flow --------------------------------------------------------

double maxflowSeconds = 0.0;
Clock::time_point solveStart;
void observeSolve(bool solved) {
  if (!solved)
    solveStart = Clock::now();
  else
    maxflowSeconds += std::chrono::duration<double>(Clock::now() - solveStart).count();
}

// ---- the problem ---------------------------------------------------------------------

const float* intensityOfPixel = nullptr;  // for the function data cost
float levelOf(LabelIndex l) { return (static_cast<float>(l) + 0.5f) / kLabels; }
CostValue intensityDataCost(SiteIndex s, LabelIndex l) {
  return std::fabs(intensityOfPixel[s] - levelOf(l));
}

struct Problem {
  int width = 0, height = 0;
  std::vector<float> intensity;
  std::vector<CostValue> data;         // pixels x labels, when the table is used
  std::vector<CostValue> pair;         // labels x labels
  std::vector<CostValue> right, down;  // per-pixel edge weights
  long long pixels() const { return static_cast<long long>(width) * height; }
};

Problem buildProblem(const Options& options, double megapixels) {
  Problem p;
  {
    const ebq::bench::RgbImage photo =
        ebq::bench::resample(ebq::bench::loadPpm(ebq::bench::dataFile(options.image)),
                             static_cast<long long>(megapixels * 1e6));
    p.width = photo.width;
    p.height = photo.height;
    p.intensity = ebq::bench::intensity(photo);
  }
  const ebq::bench::GridWeights w =
      ebq::bench::contrastWeights(p.intensity, p.width, p.height, 3.0);
  for (float& i : p.intensity) i = i / 255.0f;
  p.right.assign(w.right.begin(), w.right.end());
  p.down.assign(w.down.begin(), w.down.end());
  for (int a = 0; a < kLabels; ++a)
    for (int b = 0; b < kLabels; ++b)
      p.pair.push_back(0.03125f * static_cast<float>(std::min(std::abs(a - b), 4)));
  if (options.data == "table") {
    p.data.resize(static_cast<std::size_t>(p.pixels()) * kLabels);
    for (long long s = 0; s < p.pixels(); ++s)
      for (int l = 0; l < kLabels; ++l)
        p.data[s * kLabels + l] = std::fabs(p.intensity[s] - levelOf(l));
  }
  return p;
}

std::unique_ptr<ebq::Optimizer> buildOptimizer(Problem& p, const std::string& neighbourhood,
                                               const Options& options) {
  std::unique_ptr<ebq::Optimizer> o;
  if (neighbourhood != "general") {
    auto g = std::make_unique<ebq::GridOptimizer>(p.width, p.height, kLabels);
    g->setPairCostTableDirectional(p.pair.data(), p.down.data(), p.right.data());
    ebq::detail::GridMoves::setSolver(*g, neighbourhood == "gridflow");
    o = std::move(g);
  } else {
    // The same edges, registered row by row (each pixel's right, then its
    // lower neighbour) in one addNeighborPairs call.
    auto g =
        std::make_unique<ebq::GeneralGraphOptimizer>(static_cast<SiteIndex>(p.pixels()), kLabels);
    std::vector<SiteIndex> first, second;
    std::vector<CostValue> weights;
    first.reserve(static_cast<std::size_t>(2 * p.pixels()));
    second.reserve(static_cast<std::size_t>(2 * p.pixels()));
    weights.reserve(static_cast<std::size_t>(2 * p.pixels()));
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const SiteIndex s = x + y * p.width;
        if (x + 1 < p.width) {
          first.push_back(s);
          second.push_back(s + 1);
          weights.push_back(p.right[s]);
        }
        if (y + 1 < p.height) {
          first.push_back(s);
          second.push_back(s + p.width);
          weights.push_back(p.down[s]);
        }
      }
    g->addNeighborPairs(first.data(), second.data(), weights.data(),
                        static_cast<std::int64_t>(first.size()));
    g->setPairCostTable(p.pair.data());
    o = std::move(g);
  }
  o->setThreadCount(options.threads);
  if (options.data == "table") {
    o->setDataCostTable(p.data.data());
  } else {
    intensityOfPixel = p.intensity.data();
    o->setDataCostFn(intensityDataCost);
  }
  return o;
}

// ---- runs of the labelling core: the 8-connected grid and the volume ------------------

// A problem of the core's grid form: data costs labels last, one weight
// layer after another.
struct CoreProblem {
  int width = 0, height = 0, depth = 1, connectivity = 8;
  std::vector<float> intensity;  // in [0, 1], site order (x fastest, then y, z)
  std::vector<CostValue> data, layers, pair;
  long long sites() const { return static_cast<long long>(width) * height * depth; }
};

CoreProblem buildCoreProblem(const Options& options, double megapixels, bool volume) {
  CoreProblem p;
  p.depth = volume ? 32 : 1;
  p.connectivity = volume ? 6 : 8;
  {
    const ebq::bench::RgbImage photo =
        ebq::bench::resample(ebq::bench::loadPpm(ebq::bench::dataFile(options.image)),
                             static_cast<long long>(megapixels * 1e6 / p.depth));
    p.width = photo.width;
    p.height = photo.height;
    const std::vector<float> plane = ebq::bench::intensity(photo);
    p.intensity.resize(static_cast<std::size_t>(p.sites()));
    const std::size_t planeSites = plane.size();
    std::uint32_t state = 12345u;
    for (int z = 0; z < p.depth; ++z)
      for (std::size_t i = 0; i < planeSites; ++i) {
        // A little noise from a fixed linear congruential sequence, so
        // that the planes differ.
        state = state * 1664525u + 1013904223u;
        const float noise = volume ? static_cast<float>(state >> 8) / 16777216.0f - 0.5f : 0.0f;
        p.intensity[z * planeSites + i] = plane[i] / 255.0f + 0.05f * noise;
      }
  }
  const int offsets8[4][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  const int offsets6[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int layerCount = volume ? 3 : 4;
  const long long n = p.sites();
  const auto neighbour = [&](long long s, const int* o, long long& q) {
    const int x = static_cast<int>(s % p.width), y = static_cast<int>(s / p.width % p.height),
              z = static_cast<int>(s / (static_cast<long long>(p.width) * p.height));
    const int qx = x + o[0], qy = y + o[1], qz = z + o[2];
    if (qx < 0 || qx >= p.width || qy < 0 || qy >= p.height || qz < 0 || qz >= p.depth)
      return false;
    q = qx + static_cast<long long>(p.width) * (qy + static_cast<long long>(p.height) * qz);
    return true;
  };
  // sigma^2: the mean squared difference over the axis-parallel pairs.
  double sum = 0.0;
  long long count = 0;
  for (int k = 0; k < layerCount; ++k) {
    const int* o = volume ? offsets6[k] : offsets8[k];
    if (o[0] != 0 && o[1] != 0) continue;
    for (long long s = 0, q = 0; s < n; ++s)
      if (neighbour(s, o, q)) {
        const double d = p.intensity[s] - p.intensity[q];
        sum += d * d;
        ++count;
      }
  }
  const double sigma2 = count > 0 && sum > 0.0 ? sum / count : 1.0;
  p.layers.assign(static_cast<std::size_t>(n) * layerCount, 0.0f);
  for (int k = 0; k < layerCount; ++k) {
    const int* o = volume ? offsets6[k] : offsets8[k];
    const double scale = o[0] != 0 && o[1] != 0 ? 3.0 / std::sqrt(2.0) : 3.0;
    for (long long s = 0, q = 0; s < n; ++s)
      if (neighbour(s, o, q)) {
        const double d = p.intensity[s] - p.intensity[q];
        p.layers[k * n + s] = static_cast<float>(std::round(scale * std::exp(-d * d / (2 * sigma2))));
      }
  }
  for (int a = 0; a < kLabels; ++a)
    for (int b = 0; b < kLabels; ++b)
      p.pair.push_back(0.03125f * static_cast<float>(std::min(std::abs(a - b), 4)));
  p.data.resize(static_cast<std::size_t>(n) * kLabels);
  for (int l = 0; l < kLabels; ++l)
    for (long long s = 0; s < n; ++s) p.data[l * n + s] = std::fabs(p.intensity[s] - levelOf(l));
  return p;
}

int runCore(const std::string& neighbourhood, const std::string& move, double megapixels,
            const Options& options) {
  const bool volume = neighbourhood.rfind("volume", 0) == 0;
  CoreProblem p = buildCoreProblem(options, megapixels, volume);
  const long long n = p.sites();
  ebq::Problem problem;
  problem.numSites = static_cast<SiteIndex>(n);
  problem.numLabels = kLabels;
  problem.data = ebq::DataCostView{p.data.data(), 1, static_cast<std::int64_t>(n)};
  problem.neighborhood.form = ebq::NeighborhoodForm::grid;
  ebq::GridNeighborhood& g = problem.neighborhood.grid;
  g.width = p.width;
  g.height = p.height;
  g.depth = p.depth;
  g.connectivity = p.connectivity;
  g.layers = ebq::StridedView{p.layers.data(), 1, static_cast<std::int64_t>(n)};
  problem.pairCost.form = ebq::PairCostForm::table;
  problem.pairCost.table = p.pair.data();
  problem.pairCost.tableStride = kLabels;
  ebq::Options o;
  o.moves = move == "swap" ? ebq::MoveKind::swap : ebq::MoveKind::expansion;
  o.maxSweeps = options.sweeps;
  o.threads = options.threads;
  o.solver = neighbourhood.find("flow") != std::string::npos ? ebq::Solver::grid
                                                             : ebq::Solver::general;
  std::vector<LabelIndex> labels(static_cast<std::size_t>(n));
  ebq::Result result;
  ebq::setMoveSolveObserver(observeSolve);
  const auto start = Clock::now();
  ebq::label(problem, o, labels.data(), result);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  ebq::setMoveSolveObserver(nullptr);
  const long long peak = ebq::bench::peakResidentBytes();
  const double perSweep = total / std::max(1, static_cast<int>(result.sweeps));
  std::printf("%-8s %-9s %5.2f %9lld %6.2f %3d %8.3f %8.3f %8.1f %6.1f%% %7.1f %14.3f %14.3f\n",
              neighbourhood.c_str(), move.c_str(), megapixels, n, 0.0,
              static_cast<int>(result.sweeps), total, perSweep,
              1e9 * perSweep / static_cast<double>(n), 100.0 * (total - maxflowSeconds) / total,
              static_cast<double>(peak) / static_cast<double>(n), result.energyBefore,
              result.energy);
  std::fflush(stdout);
  return 0;
}

// ---- one configuration (child process) -------------------------------------------------

int runOne(const std::string& neighbourhood, const std::string& move, double megapixels,
           const Options& options) {
  Problem p = buildProblem(options, megapixels);
  const auto setupStart = Clock::now();
  auto o = buildOptimizer(p, neighbourhood, options);
  const float before = o->totalEnergy();  // finalises a general graph
  const double setup = std::chrono::duration<double>(Clock::now() - setupStart).count();

  // The loop of runExpansion / runSwap, sweep by sweep, so that every sweep
  // can be timed: stop when a sweep does not lower the energy strictly.
  ebq::setMoveSolveObserver(observeSolve);
  const bool swap = move == "swap";
  std::vector<double> sweepSeconds;
  float energy = before;
  float previous = energy + 1.0f;
  const auto runStart = Clock::now();
  while (previous > energy && static_cast<int>(sweepSeconds.size()) < options.sweeps) {
    previous = energy;
    const auto start = Clock::now();
    energy = swap ? o->swapSweep() : o->expansionSweep();
    sweepSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double total = std::chrono::duration<double>(Clock::now() - runStart).count();
  ebq::setMoveSolveObserver(nullptr);

  const long long peak = ebq::bench::peakResidentBytes();
  const double perSweep = total / static_cast<double>(sweepSeconds.size());
  std::printf("%-8s %-9s %5.2f %9lld %6.2f %3zu %8.3f %8.3f %8.1f %6.1f%% %7.1f %14.3f %14.3f\n",
              neighbourhood.c_str(), move.c_str(), megapixels, p.pixels(), setup,
              sweepSeconds.size(), total, perSweep,
              1e9 * perSweep / static_cast<double>(p.pixels()),
              100.0 * (total - maxflowSeconds) / total,
              static_cast<double>(peak) / static_cast<double>(p.pixels()), before, energy);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> run;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sweeps" && i + 1 < argc) {
      options.sweeps = std::atoi(argv[++i]);
    } else if (a == "--data" && i + 1 < argc) {
      options.data = argv[++i];
    } else if (a == "--image" && i + 1 < argc) {
      options.image = argv[++i];
    } else if (a == "--keep-heap") {
      options.keepHeap = true;
    } else if (a == "--threads" && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
    } else if (a == "--run" && i + 3 < argc) {
      run = {argv[i + 1], argv[i + 2], argv[i + 3]};
      i += 3;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--sweeps N] [--data table|function] [--image NAME] [--keep-heap] "
                   "[--threads N]\n",
                   argv[0]);
      return 2;
    }
  }
  if (options.keepHeap) mallopt(M_TRIM_THRESHOLD, 1 << 30);
  try {
    if (!run.empty()) {
      const bool core = run[0] == "grid8" || run[0] == "gridflow8" || run[0] == "volume6" ||
                        run[0] == "volumeflow6";
      return (core ? runCore : runOne)(run[0], run[1], std::atof(run[2].c_str()), options);
    }
  } catch (const ebq::Error& e) {
    std::fprintf(stderr, "engine: %s\n", e.message);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  std::printf("image %s, %d labels, data cost %s, at most %d sweeps per run%s\n",
              options.image.c_str(), kLabels, options.data.c_str(), options.sweeps,
              options.keepHeap ? ", freed heap memory kept" : "");
  std::printf("%-8s %-9s %5s %9s %6s %3s %8s %8s %8s %7s %7s %14s %14s\n", "graph", "move", "MP",
              "pixels", "setup", "swp", "run s", "s/sweep", "ns/px/sw", "outside", "B/px",
              "energy before", "energy after");
  std::fflush(stdout);  // before the children write their rows
  const std::string sweeps = std::to_string(options.sweeps);
  const std::string threads = std::to_string(options.threads);
  for (const char* neighbourhood : {"grid", "gridflow", "general"})
    for (const char* move : {"expansion", "swap"})
      for (const char* megapixels : {"0.25", "1", "4"}) {
        const pid_t child = fork();
        if (child == 0) {
          const char* args[] = {argv[0],
                                "--run",
                                neighbourhood,
                                move,
                                megapixels,
                                "--sweeps",
                                sweeps.c_str(),
                                "--data",
                                options.data.c_str(),
                                "--image",
                                options.image.c_str(),
                                "--threads",
                                threads.c_str(),
                                options.keepHeap ? "--keep-heap" : nullptr,
                                nullptr};
          execv("/proc/self/exe", const_cast<char* const*>(args));
          std::_Exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          std::fprintf(stderr, "%s %s %s MP failed\n", neighbourhood, move, megapixels);
      }
  std::puts(
      "columns: setup = building the neighbourhood and the first energy; run s = all sweeps;");
  std::puts(
      "ns/px/sw = time per pixel per sweep; outside = share of the run spent outside max-flow");
  std::puts("(building moves, energies); B/px = peak resident memory of the run per pixel.");
  return 0;
}

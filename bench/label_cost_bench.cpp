// Expansion runs of the labelling core with and without label costs.
//
// Problem: a photograph resampled to about 1 megapixel; 16 labels standing
// for 16 intensity levels; data cost |I - level| (I in [0, 1]); pair cost a
// truncated-linear table times contrast-sensitive weights on the
// 4-connected grid. The same problem runs without label costs and with a
// cost per label (--cost, default 2000, in the units of the data costs), the
// two alternating (--repeats times each), so that a change of the machine's
// load meets both alike. Each run goes until a sweep no longer lowers the
// energy (at most --sweeps sweeps).
//
// Runs with label costs take the general network (their nodes are no grid);
// those without take the solver of --solver (auto: the grid solver; general:
// the same network without the label costs' nodes and arcs).
//
// Reported per run: sweeps, moves, labels kept, seconds per expansion move
// (the core's run time over its moves) and its share in max-flow; then the
// medians and their ratio (with / without label costs).
//
// --every-node 1 adds a third run to each round: with label costs, every
// move building the node of every term it can change and the network of
// every expansion (the engine's test hook), as the moves did before they
// left out the terms their networks settle.
//
// Usage: label_cost_bench [--image NAME] [--megapixels M] [--cost H]
//                         [--repeats N] [--sweeps N] [--threads N]
//                         [--solver auto|general] [--every-node 0|1]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ebq/labeling.h"
#include "ebq/testing/move_observer.h"
#include "image_grid.h"

namespace {

using ebq::CostValue;
using ebq::LabelIndex;

constexpr int kLabels = 16;

// Time inside the moves' max-flow searches, through the engine's observer.
double maxflowSeconds = 0.0;
std::chrono::steady_clock::time_point solveStart;
void observeSolve(bool solved) {
  if (!solved)
    solveStart = std::chrono::steady_clock::now();
  else
    maxflowSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - solveStart).count();
}

struct Settings {
  std::string image = "fruits.ppm";
  double megapixels = 1.0;
  double cost = 2000.0;
  int repeats = 3;
  int sweeps = 10;
  int threads = 1;
  ebq::Solver solver = ebq::Solver::automatic;  // of the runs without label costs
  bool everyNode = false;
};

struct Problem {
  int width = 0, height = 0;
  std::vector<CostValue> data;  // pixels x labels
  std::vector<CostValue> pair;  // labels x labels
  std::vector<CostValue> right, down;
  long long pixels() const { return static_cast<long long>(width) * height; }
};

Problem buildProblem(const Settings& settings) {
  Problem p;
  const ebq::bench::RgbImage photo =
      ebq::bench::resample(ebq::bench::loadPpm(ebq::bench::dataFile(settings.image)),
                           static_cast<long long>(settings.megapixels * 1e6));
  p.width = photo.width;
  p.height = photo.height;
  std::vector<float> intensity = ebq::bench::intensity(photo);
  const ebq::bench::GridWeights w = ebq::bench::contrastWeights(intensity, p.width, p.height, 3.0);
  p.right.assign(w.right.begin(), w.right.end());
  p.down.assign(w.down.begin(), w.down.end());
  for (int a = 0; a < kLabels; ++a)
    for (int b = 0; b < kLabels; ++b)
      p.pair.push_back(0.03125f * static_cast<float>(std::min(std::abs(a - b), 4)));
  p.data.resize(static_cast<std::size_t>(p.pixels()) * kLabels);
  for (long long s = 0; s < p.pixels(); ++s)
    for (int l = 0; l < kLabels; ++l)
      p.data[s * kLabels + l] =
          std::fabs(intensity[s] / 255.0f - (static_cast<float>(l) + 0.5f) / kLabels);
  return p;
}

struct Run {
  double secondsPerMove;
  double maxflowShare;  // of the run's time
  ebq::Result result;
};

Run runOnce(const Problem& p, const Settings& settings, const std::vector<CostValue>* labelCosts) {
  ebq::Problem problem;
  problem.numSites = static_cast<ebq::SiteIndex>(p.pixels());
  problem.numLabels = kLabels;
  problem.data = ebq::DataCostView{p.data.data(), kLabels, 1};
  problem.neighborhood.form = ebq::NeighborhoodForm::grid;
  problem.neighborhood.grid = {p.width, p.height, p.right.data(), p.down.data()};
  problem.pairCost.form = ebq::PairCostForm::table;
  problem.pairCost.table = p.pair.data();
  problem.pairCost.tableStride = kLabels;
  if (labelCosts != nullptr) problem.labelCosts.perLabel = labelCosts->data();
  ebq::Options options;
  options.maxSweeps = settings.sweeps;
  options.threads = settings.threads;
  options.guard = true;
  options.solver = labelCosts != nullptr ? ebq::Solver::automatic : settings.solver;
  std::vector<LabelIndex> labels(static_cast<std::size_t>(p.pixels()));
  Run run;
  maxflowSeconds = 0.0;
  ebq::setMoveSolveObserver(observeSolve);
  ebq::label(problem, options, labels.data(), run.result);
  ebq::setMoveSolveObserver(nullptr);
  run.secondsPerMove = run.result.seconds / static_cast<double>(run.result.moves);
  run.maxflowShare = maxflowSeconds / run.result.seconds;
  return run;
}

void print(const char* what, const Run& run) {
  std::printf("%-12s %6d %6lld %6zu %12.4f %8.0f%% %16.6g %12.6g\n", what, run.result.sweeps,
              static_cast<long long>(run.result.moves), run.result.labelsUsed.size(),
              run.secondsPerMove, 100.0 * run.maxflowShare, static_cast<double>(run.result.energy),
              static_cast<double>(run.result.labelEnergy));
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int k = 1; k + 1 < argc; k += 2) {
    const char* name = argv[k];
    const char* value = argv[k + 1];
    if (std::strcmp(name, "--image") == 0)
      settings.image = value;
    else if (std::strcmp(name, "--megapixels") == 0)
      settings.megapixels = std::atof(value);
    else if (std::strcmp(name, "--cost") == 0)
      settings.cost = std::atof(value);
    else if (std::strcmp(name, "--repeats") == 0)
      settings.repeats = std::atoi(value);
    else if (std::strcmp(name, "--sweeps") == 0)
      settings.sweeps = std::atoi(value);
    else if (std::strcmp(name, "--threads") == 0)
      settings.threads = std::atoi(value);
    else if (std::strcmp(name, "--every-node") == 0)
      settings.everyNode = std::atoi(value) != 0;
    else if (std::strcmp(name, "--solver") == 0 && ebq::solverFromName(value, settings.solver))
      continue;
    else {
      std::fprintf(stderr, "unknown option %s\n", name);
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a line at a time, also into a pipe
  const Problem p = buildProblem(settings);
  const std::vector<CostValue> labelCosts(kLabels, static_cast<CostValue>(settings.cost));
  std::printf("%s at %d x %d (%lld pixels), %d labels, label cost %g, %d thread(s), without "
              "label costs on the %s solver\n",
              settings.image.c_str(), p.width, p.height, p.pixels(), kLabels, settings.cost,
              settings.threads, ebq::solverName(settings.solver));
  std::printf("%-12s %6s %6s %6s %12s %9s %16s %12s\n", "run", "sweeps", "moves", "labels",
              "s per move", "max-flow", "energy", "label part");
  std::vector<double> without, with, everyNode;
  for (int r = 0; r < settings.repeats; ++r) {
    const Run plain = runOnce(p, settings, nullptr);
    print("without", plain);
    without.push_back(plain.secondsPerMove);
    const Run priced = runOnce(p, settings, &labelCosts);
    print("with", priced);
    with.push_back(priced.secondsPerMove);
    if (settings.everyNode) {
      ebq::setLabelCostEveryNodeForTesting(1);
      const Run built = runOnce(p, settings, &labelCosts);
      ebq::setLabelCostEveryNodeForTesting(0);
      print("every node", built);
      everyNode.push_back(built.secondsPerMove);
    }
  }
  const double a = ebq::bench::median(without), b = ebq::bench::median(with);
  std::printf("median seconds per expansion move: without %.4f, with %.4f, ratio %.3f\n", a, b,
              b / a);
  if (settings.everyNode) {
    const double c = ebq::bench::median(everyNode);
    std::printf("with every node built: %.4f, ratio %.3f\n", c, c / a);
  }
  return 0;
}

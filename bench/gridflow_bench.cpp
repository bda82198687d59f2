// Grid max-flow benchmark: GridFlowGraph against the general FlowGraph, in
// one process, on the same graphs, runs alternating between the two.
//
// Instances:
//   - the two-class photo grids of maxflow_bench (bench/data, resampled to
//     0.25, 1 and 4 megapixels; integer data terms and contrast-sensitive
//     edges), 4-connected, and their 8-connected forms (the diagonal pairs
//     weighted by the same contrast term divided by sqrt 2);
//   - a 256 x 256 x 128 6-connected volume: random blobs (a thresholded,
//     smoothed random field holding 30% of the voxels) with Gaussian noise
//     of sigma 0.35, data terms from two Gaussians (means 0 and 1) and
//     contrast-sensitive edges, all rounded to integers; made here from a
//     fixed seed;
//   - with --volume26, a 128 x 128 x 64 volume made the same way,
//     26-connected (every pair weighted by the contrast term divided by the
//     pair's length);
//   - the 1 MP photo grids with every capacity scaled by a random factor in
//     [0.5, 1.5) (single-precision capacities that are not integers).
//
// Printed per instance: median build and solve times of each solver, the
// ratio old / new of the solve times, the exact cut cost of each solver's
// reported sides from the integer capacities (both must equal the value
// GridFlowGraph returns), whether the sides agree, and the bytes per site of
// each network (GridFlowGraph: everything it holds after the solve, queues
// included; FlowGraph: its node and arc records).
//
// Usage: gridflow_bench [--runs N] [--max-mp X] [--photos a,b] [--no-volume] [--volume26] [--no-float]
//                       [--new-only] [--search tree|ibfs|both]
// --search: GridFlowGraph's search, the two-tree search (tree), the
// incremental breadth-first search (ibfs), or both, each run of an instance
// then running FlowGraph, tree and ibfs in turn (one row per search, with the
// ratio tree / ibfs of the solve times on the second).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ebq/flow_graph.h"
#include "ebq/grid_flow_graph.h"
#include "ebq/testing/grid_search.h"
#include "image_grid.h"

namespace {

struct Options {
  double lambda = 30.0;
  int runs = 5;
  double maxMp = 4.0;
  bool volume = true;
  bool volume26 = false;  // --volume26: the 26-connected volume too
  bool floats = true;
  bool oldSolver = true;  // --new-only: GridFlowGraph alone (for profiling)
  std::vector<std::string> photos = {"fruits.ppm", "home.ppm", "smarties.ppm"};
  std::vector<std::int32_t> searches = {ebq::kDefaultGridSearch};
};

// A grid problem in the form both solvers take: terminal capacities per
// site and the two capacities of every pair of every layer (GridFlowGraph's
// numbering; entries of pairs that leave the grid are 0).
struct Problem {
  std::string name;
  int width = 0, height = 0, depth = 1, connectivity = 4;
  std::vector<float> source, sink;
  std::vector<std::vector<float>> cap, rcap;
  long long sites() const { return static_cast<long long>(width) * height * depth; }
  long long neighbour(long long site, int layer) const {
    int dx = 0, dy = 0, dz = 0;
    ebq::GridFlowGraph::layerOffset(connectivity, layer, dx, dy, dz);
    const long long x = site % width + dx, y = site / width % height + dy,
                    z = site / (static_cast<long long>(width) * height) + dz;
    if (x < 0 || x >= width || y < 0 || y >= height || z < 0 || z >= depth) return -1;
    return x + y * width + z * static_cast<long long>(width) * height;
  }
};

// 2 sigma^2 of a contrast term: twice the mean of the squared differences
// of the values over the pairs of the first `layers` layers (the axis pairs).
double twoSigmaSquared(const Problem& p, const std::vector<float>& values, int layers) {
  double sum = 0.0;
  long long pairs = 0;
  for (long long i = 0; i < p.sites(); ++i)
    for (int l = 0; l < layers; ++l) {
      const long long j = p.neighbour(i, l);
      if (j < 0) continue;
      const double d = values[j] - values[i];
      sum += d * d;
      ++pairs;
    }
  return 2.0 * std::max(pairs > 0 ? sum / pairs : 0.0, 1e-6);
}

// The photo grid of maxflow_bench, 4- or 8-connected.
Problem photoProblem(const std::string& photo, const ebq::bench::RgbImage& image, double mp,
                     int connectivity, double lambda) {
  const ebq::bench::TwoClassGrid g = ebq::bench::twoClassGrid(image, lambda);
  Problem p;
  char name[64];
  std::snprintf(name, sizeof name, "%s %.2f MP %d-conn", photo.c_str(), mp, connectivity);
  p.name = name;
  p.width = g.width;
  p.height = g.height;
  p.connectivity = connectivity;
  const long long n = p.sites();
  for (long long i = 0; i < n; ++i) {
    p.source.push_back(static_cast<float>(g.sourceCost[i]));
    p.sink.push_back(static_cast<float>(g.sinkCost[i]));
  }
  const int layers = ebq::GridFlowGraph::layerCount(connectivity);
  p.cap.assign(layers, std::vector<float>(n, 0.0f));
  for (long long i = 0; i < n; ++i) {
    p.cap[0][i] = static_cast<float>(g.weights.right[i]);
    p.cap[1][i] = static_cast<float>(g.weights.down[i]);
  }
  if (connectivity == 8) {
    // Diagonal pairs: the contrast term of maxflow_bench's weights with the
    // same sigma, divided by the pair's length.
    const std::vector<float> gray = ebq::bench::intensity(image);
    const double twoSigma2 = twoSigmaSquared(p, gray, 2);
    for (int l = 2; l < 4; ++l)
      for (long long i = 0; i < n; ++i) {
        const long long j = p.neighbour(i, l);
        if (j < 0) continue;
        const double d = static_cast<double>(gray[i]) - gray[j];
        p.cap[l][i] = static_cast<float>(
            std::lround(lambda / std::sqrt(2.0) * std::exp(-d * d / twoSigma2)));
      }
  }
  p.rcap = p.cap;
  return p;
}

// Separable box blur of a volume along one axis (radius r, clamped ends).
void boxBlur(std::vector<float>& v, int w, int h, int d, int axis, int r) {
  const long long stride = axis == 0 ? 1 : axis == 1 ? w : static_cast<long long>(w) * h;
  const int len = axis == 0 ? w : axis == 1 ? h : d;
  std::vector<float> line(len), out(len);
  const long long lines = static_cast<long long>(w) * h * d / len;
  for (long long li = 0; li < lines; ++li) {
    long long base;
    if (axis == 0)
      base = li * w;
    else if (axis == 1)
      base = (li / w) * w * h + li % w;
    else
      base = li;
    for (int i = 0; i < len; ++i) line[i] = v[base + i * stride];
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) sum += line[std::clamp(i, 0, len - 1)];
    for (int i = 0; i < len; ++i) {
      out[i] = static_cast<float>(sum / (2 * r + 1));
      sum += line[std::clamp(i + r + 1, 0, len - 1)] - line[std::clamp(i - r, 0, len - 1)];
    }
    for (int i = 0; i < len; ++i) v[base + i * stride] = out[i];
  }
}

// The noisy blob volume as a 6-connected segmentation with integer capacities.
Problem volumeProblem(int w, int h, int d, double lambda, int connectivity = 6) {
  std::mt19937 rng(1);
  const long long n = static_cast<long long>(w) * h * d;
  std::vector<float> field(n);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (float& f : field) f = gauss(rng);
  for (int pass = 0; pass < 3; ++pass)  // three box blurs: close to a Gaussian
    for (int axis = 0; axis < 3; ++axis) boxBlur(field, w, h, d, axis, 4);
  std::vector<float> sorted = field;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long long>(0.7 * n), sorted.end());
  const float threshold = sorted[static_cast<long long>(0.7 * n)];
  const float sigma = 0.35f;
  std::normal_distribution<float> noise(0.0f, sigma);
  std::vector<float> image(n);
  for (long long i = 0; i < n; ++i) image[i] = (field[i] > threshold ? 1.0f : 0.0f) + noise(rng);

  Problem p;
  char name[64];
  std::snprintf(name, sizeof name, "volume %dx%dx%d %d-conn", w, h, d, connectivity);
  p.name = name;
  p.width = w;
  p.height = h;
  p.depth = d;
  p.connectivity = connectivity;
  // -log of the two Gaussians, in tenths: the cost of each label.
  for (long long i = 0; i < n; ++i) {
    const double c0 = image[i] * image[i] / (2.0 * sigma * sigma);
    const double c1 = (image[i] - 1.0) * (image[i] - 1.0) / (2.0 * sigma * sigma);
    p.sink.push_back(static_cast<float>(std::lround(10.0 * c0)));    // paid on the source side
    p.source.push_back(static_cast<float>(std::lround(10.0 * c1)));  // paid on the sink side
  }
  const int layers = ebq::GridFlowGraph::layerCount(connectivity);
  p.cap.assign(layers, std::vector<float>(n, 0.0f));
  // sigma from the axis pairs: layers 0, 1 and 2 of the 6-connected grid.
  Problem axes = p;
  axes.connectivity = 6;
  const double twoSigma2 = twoSigmaSquared(axes, image, 3);
  for (int l = 0; l < layers; ++l) {
    int dx = 0, dy = 0, dz = 0;
    ebq::GridFlowGraph::layerOffset(connectivity, l, dx, dy, dz);
    const double length = std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
    for (long long i = 0; i < n; ++i) {
      const long long j = p.neighbour(i, l);
      if (j < 0) continue;
      const double diff = image[j] - image[i];
      p.cap[l][i] =
          static_cast<float>(std::lround(lambda * std::exp(-diff * diff / twoSigma2) / length));
    }
  }
  p.rcap = p.cap;
  return p;
}

// Every capacity scaled by its own random factor in [0.5, 1.5).
Problem withFloatCapacities(Problem p) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> factor(0.5f, 1.5f);
  for (float& v : p.source) v *= factor(rng);
  for (float& v : p.sink) v *= factor(rng);
  for (auto* layers : {&p.cap, &p.rcap})
    for (auto& layer : *layers)
      for (float& v : layer) v *= factor(rng);
  p.name += " float";
  return p;
}

// Cost of the split in double (exact for integer capacities).
double cutCost(const Problem& p, const std::vector<std::uint8_t>& side) {
  double cost = 0.0;
  for (long long i = 0; i < p.sites(); ++i) cost += side[i] ? p.source[i] : p.sink[i];
  for (std::size_t l = 0; l < p.cap.size(); ++l)
    for (long long i = 0; i < p.sites(); ++i) {
      const long long j = p.neighbour(i, static_cast<int>(l));
      if (j < 0) continue;
      if (!side[i] && side[j]) cost += p.cap[l][i];
      if (!side[j] && side[i]) cost += p.rcap[l][i];
    }
  return cost;
}

struct Measured {
  std::vector<double> build, solve;
  std::vector<std::uint8_t> side;
  double value = 0.0;
  double bytesPerSite = 0.0;
};

void runNew(const Problem& p, Measured& m) {
  ebq::GridFlowGraph* g = nullptr;
  m.build.push_back(ebq::bench::secondsOf([&] {
    g = p.depth == 1 && p.connectivity <= 8
            ? new ebq::GridFlowGraph(p.width, p.height, p.connectivity)
            : new ebq::GridFlowGraph(p.width, p.height, p.depth, p.connectivity);
    g->setTerminalWeights(p.source.data(), p.sink.data());
    for (std::size_t l = 0; l < p.cap.size(); ++l)
      g->setEdges(static_cast<int>(l), p.cap[l].data(), p.rcap[l].data());
  }));
  m.solve.push_back(ebq::bench::secondsOf([&] { m.value = g->maxflow(); }));
  m.side.resize(static_cast<std::size_t>(p.sites()));
  for (long long i = 0; i < p.sites(); ++i)
    m.side[i] = static_cast<std::uint8_t>(g->segmentOf(static_cast<ebq::SiteIndex>(i)));
  m.bytesPerSite = static_cast<double>(g->memoryBytes()) / p.sites();
  delete g;
}

void runOld(const Problem& p, Measured& m) {
  ebq::FlowGraph* g = nullptr;
  m.build.push_back(ebq::bench::secondsOf([&] {
    g = new ebq::FlowGraph(nullptr);
    long long pairs = 0;
    for (std::size_t l = 0; l < p.cap.size(); ++l)
      for (long long i = 0; i < p.sites(); ++i)
        if (p.neighbour(i, static_cast<int>(l)) >= 0) ++pairs;
    g->reserve(p.sites(), 2 * pairs);
    g->addNodes(static_cast<std::int32_t>(p.sites()));
    for (long long i = 0; i < p.sites(); ++i)
      g->addTerminalWeights(static_cast<ebq::FlowGraph::NodeId>(i), p.source[i], p.sink[i]);
    for (long long i = 0; i < p.sites(); ++i)
      for (std::size_t l = 0; l < p.cap.size(); ++l) {
        const long long j = p.neighbour(i, static_cast<int>(l));
        if (j >= 0)
          g->addEdge(static_cast<ebq::FlowGraph::NodeId>(i), static_cast<ebq::FlowGraph::NodeId>(j),
                     p.cap[l][i], p.rcap[l][i]);
      }
  }));
  float total = 0.0f;
  m.solve.push_back(ebq::bench::secondsOf([&] { total = g->maxflow(); }));
  m.value = total;
  m.side.resize(static_cast<std::size_t>(p.sites()));
  for (long long i = 0; i < p.sites(); ++i)
    m.side[i] = static_cast<std::uint8_t>(g->segmentOf(static_cast<ebq::FlowGraph::NodeId>(i)));
  m.bytesPerSite = (static_cast<double>(g->nodeCapacity()) * ebq::FlowGraph::bytesPerNode() +
                    static_cast<double>(g->arcCapacity()) * ebq::FlowGraph::bytesPerArc()) /
                   p.sites();
  delete g;
}

struct Totals {
  std::vector<double> ratios;
  bool allAgree = true;
};

void measure(const Problem& p, int runs, bool oldSolver, const std::vector<std::int32_t>& searches,
             Totals& totals) {
  Measured old;
  std::vector<Measured> neu(searches.size());
  for (int r = 0; r < runs; ++r) {  // alternating, old first
    if (oldSolver) runOld(p, old);
    for (std::size_t s = 0; s < searches.size(); ++s) {
      ebq::setGridSearchForTesting(searches[s]);
      runNew(p, neu[s]);
    }
  }
  ebq::setGridSearchForTesting(ebq::kDefaultGridSearch);
  if (!oldSolver) old = neu[0];
  const double oldSolve = ebq::bench::median(old.solve);
  const double oldCut = cutCost(p, old.side);
  for (std::size_t s = 0; s < searches.size(); ++s) {
    const Measured& m = neu[s];
    const double newSolve = ebq::bench::median(m.solve);
    const double newCut = cutCost(p, m.side);
    const bool sameSides = old.side == m.side;
    const bool exact = newCut == m.value;
    const char* tag = searches[s] == ebq::kTwoTreeGridSearch        ? " tree"
                      : searches[s] == ebq::kBreadthFirstGridSearch ? " ibfs"
                                                                    : "";
    std::printf(
        "%-27s%5s %9lld | %6.3f %8.5f %6.1f | %6.3f %8.5f %6.1f | %5.2fx | %14.1f %14.1f %s %s",
        p.name.c_str(), tag, p.sites(), ebq::bench::median(old.build), oldSolve, old.bytesPerSite,
        ebq::bench::median(m.build), newSolve, m.bytesPerSite, oldSolve / newSolve, oldCut, newCut,
        exact ? "=value" : "!=value", sameSides ? "same" : "DIFFERENT");
    if (s > 0) std::printf(" | %.2fx of %s", ebq::bench::median(neu[0].solve) / newSolve, "tree");
    std::printf("\n");
    totals.ratios.push_back(oldSolve / newSolve);
    totals.allAgree = totals.allAgree && oldCut == newCut;
  }
  std::fflush(stdout);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--no-volume") {
      o.volume = false;
      continue;
    }
    if (key == "--volume26") {
      o.volume26 = true;
      continue;
    }
    if (key == "--new-only") {
      o.oldSolver = false;
      continue;
    }
    if (key == "--no-float") {
      o.floats = false;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "option %s needs a value\n", key.c_str());
      std::exit(2);
    }
    const std::string value = argv[++i];
    if (key == "--runs") {
      o.runs = std::max(1, std::atoi(value.c_str()));
    } else if (key == "--max-mp") {
      o.maxMp = std::atof(value.c_str());
    } else if (key == "--search") {
      if (value == "tree")
        o.searches = {ebq::kTwoTreeGridSearch};
      else if (value == "ibfs")
        o.searches = {ebq::kBreadthFirstGridSearch};
      else if (value == "both")
        o.searches = {ebq::kTwoTreeGridSearch, ebq::kBreadthFirstGridSearch};
      else {
        std::fprintf(stderr, "--search takes tree, ibfs or both\n");
        std::exit(2);
      }
    } else if (key == "--photos") {
      o.photos.clear();
      std::stringstream list(value);
      for (std::string name; std::getline(list, name, ',');) o.photos.push_back(name);
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::printf("grid max-flow: FlowGraph (old) against GridFlowGraph (new), %d alternating runs each;\n"
              "times are medians in seconds, B/site the network's bytes per site, x = old / new solve time;\n"
              "cut = exact cost of each solver's sides from the capacities (float instances: in double)\n\n",
              o.runs);
  std::printf("%-32s %9s | %6s %8s %6s | %6s %8s %6s | %6s | %14s %14s\n", "instance", "sites",
              "build", "solve", "B/site", "build", "solve", "B/site", "x", "cut old", "cut new");
  std::printf("%-32s %9s | %-23s | %-23s |\n", "", "", "old (FlowGraph)", "new (GridFlowGraph)");
  Totals totals;
  const double sizes[] = {0.25, 1.0, 4.0};
  std::vector<Problem> floatProblems;
  for (const std::string& photo : o.photos) {
    const ebq::bench::RgbImage original = ebq::bench::loadPpm(ebq::bench::dataFile(photo));
    for (double mp : sizes) {
      if (mp > o.maxMp) continue;
      const ebq::bench::RgbImage image = ebq::bench::resample(original, std::llround(mp * 1e6));
      for (int conn : {4, 8}) {
        Problem p = photoProblem(photo, image, mp, conn, o.lambda);
        measure(p, o.runs, o.oldSolver, o.searches, totals);
        if (o.floats && mp == 1.0) floatProblems.push_back(withFloatCapacities(std::move(p)));
      }
    }
  }
  if (o.volume)
    measure(volumeProblem(256, 256, 128, o.lambda), o.runs, o.oldSolver, o.searches, totals);
  if (o.volume26)
    measure(volumeProblem(128, 128, 64, o.lambda, 26), o.runs, o.oldSolver, o.searches, totals);
  Totals floatTotals;
  for (const Problem& p : floatProblems) measure(p, o.runs, o.oldSolver, o.searches, floatTotals);
  if (!totals.ratios.empty())
    std::printf("\nsolve-time ratio old/new on the integer instances: min %.2f, median %.2f, max %.2f\n",
                *std::min_element(totals.ratios.begin(), totals.ratios.end()),
                ebq::bench::median(totals.ratios),
                *std::max_element(totals.ratios.begin(), totals.ratios.end()));
  std::printf("integer cuts %s\n", totals.allAgree ? "agree exactly" : "DISAGREE");
  return totals.allAgree ? 0 : 1;
}

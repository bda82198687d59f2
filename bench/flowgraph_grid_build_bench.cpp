// Build time of a 6-connected volume in the C++ FlowGraph, the reference for
// ebq.FlowGraph's grid helpers (bench/flowgraph_grid_build_bench.py runs this
// program and the Python build alternately and compares them).
//
// The graph is built the way the helpers build it: the nodes (z, y, x)
// numbered in C order x + W * (y + H * z), the terminal weights node by node,
// then the edges with the same capacity both ways:
//   --form node       one weight per node for all three directions, node by
//                     node, at each node its edges to x+1, y+1, z+1
//                     (add_grid_edges(ids, weights));
//   --form direction  one weight array per direction, direction by direction
//                     (three add_grid_edges calls, one offset each); with
//                     --layers interleaved the three weights of a node lie
//                     side by side in one array, as ebq.grid_weights gives
//                     them (a (D, H, W, 3) array, read with a step of 3).
// Room is reserved as the helpers reserve it: for all nodes, and for the
// edges of each call before it. The edges go in by one addEdge call each
// (--edges call, the default) or, as the helpers give them, in batches of
// 1024 through addEdges (--edges batch).
// Capacities are positive single-precision values from a fixed generator
// (the build does not depend on them). Printed per run: the build time in
// seconds, the peak resident memory above the inputs in MiB (meaningful for
// the first run of a process; the Python script starts one process per run),
// the seconds of the edges alone, the processor time of the build (user
// and system, which is less sensitive to a loaded machine than the clock),
// the page faults of the build (the first touches of fresh pages, each of
// which the kernel zeroes and maps) and its system seconds (mostly those
// page faults).
//
// Usage: flowgraph_grid_build_bench [--depth D] [--height H] [--width W]
//                                   [--form node|direction] [--edges call|batch]
//                                   [--layers separate|interleaved] [--runs R]
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ebq/flow_graph.h"

namespace {

struct Options {
  std::int64_t depth = 128, height = 256, width = 256;
  bool perDirection = false;
  bool batch = false;
  bool interleaved = false;
  int runs = 5;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--depth") o.depth = std::atoll(value);
    else if (key == "--height") o.height = std::atoll(value);
    else if (key == "--width") o.width = std::atoll(value);
    else if (key == "--runs") o.runs = std::atoi(value);
    else if (key == "--form") o.perDirection = std::strcmp(value, "direction") == 0;
    else if (key == "--edges") o.batch = std::strcmp(value, "batch") == 0;
    else if (key == "--layers") o.interleaved = std::strcmp(value, "interleaved") == 0;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return o;
}

// A line "<key>: <n> kB" of /proc/self/status, in MiB.
double statusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0 && line[length] == ':')
      return std::atof(line.c_str() + length + 1) / 1024.0;
  return 0.0;
}

void noMemory(const char*) {
  std::fprintf(stderr, "Not enough memory\n");
  std::exit(1);
}

std::vector<float> positiveValues(std::size_t n, std::uint64_t state) {
  std::vector<float> v(n);
  for (float& x : v) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    x = static_cast<float>((state >> 40) + 1) / 16777216.0f;  // (0, 1]
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::int64_t w = o.width, h = o.height, d = o.depth, n = w * h * d;
  const std::vector<float> source = positiveValues(static_cast<std::size_t>(n), 1);
  const std::vector<float> sink = positiveValues(static_cast<std::size_t>(n), 2);
  // The weight of direction k at node p: weights[k][p], or, interleaved,
  // weights[0][3 * p + k].
  std::vector<std::vector<float>> weights;
  const bool interleaved = o.perDirection && o.interleaved;
  if (interleaved) {
    weights.push_back(positiveValues(static_cast<std::size_t>(3 * n), 3));
  } else {
    for (int k = 0; k < (o.perDirection ? 3 : 1); ++k)
      weights.push_back(positiveValues(static_cast<std::size_t>(n), 3 + k));
  }
  const std::int64_t edges = (w - 1) * h * d + w * (h - 1) * d + w * h * (d - 1);
  const double inputs = statusMiB("VmRSS");

  for (int run = 0; run < o.runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    rusage usageStart{};
    getrusage(RUSAGE_SELF, &usageStart);
    ebq::FlowGraph g(noMemory);
    g.reserve(n, o.perDirection ? 0 : 2 * edges);
    g.addNodes(static_cast<std::int32_t>(n));
    for (std::int64_t p = 0; p < n; ++p)
      g.addTerminalWeights(static_cast<std::int32_t>(p), source[p], sink[p]);
    const auto edgesStart = std::chrono::steady_clock::now();
    // (step, extent of the axis, stride) of x+1, y+1, z+1.
    const std::int64_t stride[3] = {1, w, w * h};
    const std::int64_t extent[3] = {w, h, d};
    ebq::FlowGraph::Edge pending[1024];
    std::int64_t pendingCount = 0;
    const auto flush = [&] {
      g.addEdges(pending, pendingCount);
      pendingCount = 0;
    };
    const auto edge = [&](std::int64_t p, std::int64_t k, float c) {
      const auto from = static_cast<std::int32_t>(p), to = static_cast<std::int32_t>(p + stride[k]);
      if (!o.batch) {
        g.addEdge(from, to, c, c);
        return;
      }
      pending[pendingCount++] = {from, to, c, c};
      if (pendingCount == 1024) flush();
    };
    if (o.perDirection) {
      for (std::int64_t k = 0; k < 3; ++k) {
        // Room for this direction's edges, as each add_grid_edges call
        // makes it (the network grows by doubling, copying its arcs).
        const std::int64_t count = (k == 0 ? (w - 1) * h * d
                                                : k == 1 ? w * (h - 1) * d : w * h * (d - 1));
        g.reserve(n, g.arcCount() + 2 * count);
        for (std::int64_t z = 0; z < d; ++z)
          for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
              const std::int64_t at[3] = {x, y, z};
              const std::int64_t p = x + w * (y + h * z);
              if (at[k] + 1 < extent[k])
                edge(p, k, interleaved ? weights[0][3 * p + k] : weights[k][p]);
            }
        flush();
      }
    } else {
      for (std::int64_t z = 0; z < d; ++z)
        for (std::int64_t y = 0; y < h; ++y)
          for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t p = x + w * (y + h * z);
            const float c = weights[0][p];
            if (x + 1 < w) edge(p, 0, c);
            if (y + 1 < h) edge(p, 1, c);
            if (z + 1 < d) edge(p, 2, c);
          }
      flush();
    }
    const auto end = std::chrono::steady_clock::now();
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    rusage usageEnd{};
    getrusage(RUSAGE_SELF, &usageEnd);
    const long faults = usageEnd.ru_minflt - usageStart.ru_minflt;
    const double systemSeconds =
        static_cast<double>(usageEnd.ru_stime.tv_sec - usageStart.ru_stime.tv_sec) +
        1e-6 * static_cast<double>(usageEnd.ru_stime.tv_usec - usageStart.ru_stime.tv_usec);
    const double elapsed = std::chrono::duration<double>(end - start).count();
    const double edgeSeconds = std::chrono::duration<double>(end - edgesStart).count();
    if (g.arcCount() != 2 * edges) {
      std::fprintf(stderr, "built %d arcs, expected %lld\n", g.arcCount(),
                   static_cast<long long>(2 * edges));
      return 1;
    }
    std::printf("%.4f %.1f %.4f %.4f %ld %.4f\n", elapsed, statusMiB("VmHWM") - inputs, edgeSeconds,
                cpuSeconds, faults, systemSeconds);
    std::fflush(stdout);
  }
  return 0;
}

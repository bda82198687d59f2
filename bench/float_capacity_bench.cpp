// Float against integer capacities in the max-flow solvers.
//
// An 8-connected N x N grid as ebq.FlowGraph's add_grid_edges builds it
// (each edge with the same capacity both ways, terminal weights per site),
// its capacities drawn once per kind from a fixed generator:
//   int100  whole numbers 0 .. 99        int10  whole numbers 0 .. 9
//   q256    multiples of 1/256 in [0, 1) float  uniform single-precision [0, 1)
// Both solvers get the same values: the general network FlowGraph (the
// compatible contract's search, whose order and so whose bits are pinned) and
// the grid solver GridFlowGraph. Printed per kind: the median solve time of
// each (runs alternate between the two), the ratio to int100, and the flow.
//
// Usage: float_capacity_bench [--side N] [--runs R]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ebq/flow_graph.h"
#include "ebq/grid_flow_graph.h"

namespace {

struct Kind {
  const char* name;
  float (*value)(std::uint32_t draw);  // from 24 random bits
};

const Kind kKinds[] = {
    {"int100", [](std::uint32_t d) { return static_cast<float>(d % 100); }},
    {"int10", [](std::uint32_t d) { return static_cast<float>(d % 10); }},
    {"q256", [](std::uint32_t d) { return static_cast<float>(d % 256) / 256.0f; }},
    {"float", [](std::uint32_t d) { return static_cast<float>(d) / 16777216.0f; }},
};

// Capacities of one instance: source and sink per site, then one value per
// site and layer (right, down, down-right, down-left), site index x + y * N.
struct Instance {
  int side = 0;
  std::vector<float> source, sink, edge[4];
};

Instance draw(int side, const Kind& kind) {
  Instance in;
  in.side = side;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 40);  // 24 bits
  };
  const std::size_t n = static_cast<std::size_t>(side) * side;
  for (std::size_t i = 0; i < n; ++i) {
    in.source.push_back(kind.value(next()));
    in.sink.push_back(kind.value(next()));
  }
  for (auto& layer : in.edge)
    for (std::size_t i = 0; i < n; ++i) layer.push_back(kind.value(next()));
  return in;
}

const int kDx[4] = {1, 0, 1, -1}, kDy[4] = {0, 1, 1, 1};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void noMemory(const char*) {
  std::fprintf(stderr, "Not enough memory\n");
  std::exit(1);
}

// Builds and solves on FlowGraph; returns the solve time, sets the flow.
double solveNetwork(const Instance& in, double& flow) {
  const int n = in.side;
  ebq::FlowGraph g(noMemory);
  g.reserve(static_cast<std::int64_t>(n) * n, 8LL * n * n);
  g.addNodes(n * n);
  for (int i = 0; i < n * n; ++i) g.addTerminalWeights(i, in.source[i], in.sink[i]);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      for (int d = 0; d < 4; ++d) {
        const int tx = x + kDx[d], ty = y + kDy[d];
        if (tx < 0 || tx >= n || ty >= n) continue;
        const float c = in.edge[d][y * n + x];
        g.addEdge(y * n + x, ty * n + tx, c, c);
      }
  const auto start = std::chrono::steady_clock::now();
  flow = g.maxflow();
  return seconds(start);
}

double solveGrid(const Instance& in, double& flow) {
  ebq::GridFlowGraph g(in.side, in.side, 8);
  g.setTerminalWeights(in.source.data(), in.sink.data());
  for (int d = 0; d < 4; ++d) g.setEdges(d, in.edge[d].data(), in.edge[d].data());
  const auto start = std::chrono::steady_clock::now();
  flow = g.maxflow();
  return seconds(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int side = 700, runs = 3;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--side") == 0) side = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--runs") == 0) runs = std::atoi(argv[k + 1]);
  }
  std::printf("8-connected %d x %d grid, median of %d runs (alternating solvers)\n", side, side,
              runs);
  std::printf("%-7s %12s %8s %16s %12s %8s %16s\n", "kind", "FlowGraph s", "ratio", "flow",
              "GridFlow s", "ratio", "flow");
  double base[2] = {0, 0};
  for (const Kind& kind : kKinds) {
    const Instance in = draw(side, kind);
    std::vector<double> network, grid;
    double flows[2] = {0, 0};
    for (int r = 0; r < runs; ++r) {
      network.push_back(solveNetwork(in, flows[0]));
      grid.push_back(solveGrid(in, flows[1]));
    }
    const double t[2] = {median(network), median(grid)};
    if (base[0] == 0) {
      base[0] = t[0];
      base[1] = t[1];
    }
    std::printf("%-7s %12.3f %8.2f %16.6g %12.3f %8.2f %16.6g\n", kind.name, t[0], t[0] / base[0],
                flows[0], t[1], t[1] / base[1], flows[1]);
    std::fflush(stdout);
  }
  return 0;
}

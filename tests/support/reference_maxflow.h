// The one independent maximum flow of the tests, for checking the engine's
// two-tree solver: blocking flows along shortest paths (level graph by
// breadth-first search, then depth-first augmentation) over an explicit
// residual network with separate source and sink vertices and 64-bit integer
// capacities, so the result is exact. Plain on purpose; it shares nothing
// with the engine. It is compiled into the support library, which the fuzz
// builds do not instrument for coverage, so that the fuzzer spends its time
// in the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace ebqtest {

// A network with integer capacities. Node i has a capacity from the source
// (sourceCap[i]) and one to the sink (sinkCap[i]); each edge is a pair of
// opposite arcs with their own capacities. All capacities are >= 0;
// self-loops and parallel edges are allowed.
struct Network {
  struct Edge {
    int from, to;
    std::int64_t capacity, reverseCapacity;
  };
  int nodeCount = 0;
  std::vector<std::int64_t> sourceCap, sinkCap;
  std::vector<Edge> edges;

  explicit Network(int nodes = 0) : nodeCount(nodes), sourceCap(nodes, 0), sinkCap(nodes, 0) {}
};

struct MaxflowResult {
  std::int64_t flow = 0;
  // Per node: reachable from the source over non-zero residuals after a
  // maximum flow (the same set for every maximum flow).
  std::vector<bool> reachable;
};

MaxflowResult referenceMaxflow(const Network& network);

}  // namespace ebqtest

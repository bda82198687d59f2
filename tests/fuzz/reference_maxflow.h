// An independent maximum flow for checking the engine's solver: blocking flows
// along shortest paths (level graph by breadth-first search, then
// depth-first augmentation) over an explicit residual network with 64-bit
// integer capacities, so the result is exact. Plain on purpose; it shares
// nothing with the engine. It lives in its own library,
// compiled without the fuzzer's coverage instrumentation, so that the fuzzer
// spends its time in the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace ebqfuzz {

class ReferenceMaxflow {
 public:
  explicit ReferenceMaxflow(int nodeCount) : out_(static_cast<std::size_t>(nodeCount)) {}

  // Arc u -> v with `capacity` and its reverse v -> u with `reverseCapacity`.
  void addEdge(int u, int v, std::int64_t capacity, std::int64_t reverseCapacity);

  std::int64_t maxflow(int source, int sink);

  // After maxflow: the nodes reachable from `source` over non-zero residuals.
  std::vector<bool> reachableFrom(int source) const;

 private:
  // Breadth-first distances from source over non-zero residuals; -1 when
  // unreached.
  std::vector<int> levelsFrom(int source) const;
  // Pushes at most `limit` from u to sink along arcs that go one level down.
  std::int64_t augment(int u, int sink, std::int64_t limit);

  std::vector<std::vector<int>> out_;
  std::vector<int> head_;  // arc a and its reverse a ^ 1
  std::vector<std::int64_t> residual_;
  std::vector<int> level_;
  std::vector<std::size_t> nextArc_;  // per node, first arc not yet exhausted
};

}  // namespace ebqfuzz

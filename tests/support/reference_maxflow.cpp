/*
 * Finds a maximum flow in phases and then the nodes still reachable from the source. Each phase
 * levels the vertices by breadth-first search, then pushes flow depth first along arcs that
 * descend one level, until no such path remains. The arcs must all be added before the first
 * phase, and the reachable set is read from the residuals that the last phase leaves behind.
 */
#include "reference_maxflow.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace ebqtest {

namespace {

class Residual {
 public:
  explicit Residual(int vertices) : out_(static_cast<std::size_t>(vertices)) {}

  // Arc u -> v with `capacity` and its reverse v -> u with `reverseCapacity`.
  void addArcPair(int u, int v, std::int64_t capacity, std::int64_t reverseCapacity) {
    // Both arcs are appended together, so a pair starts at an even index and a ^ 1 swaps its two
    // arcs: 4 ^ 1 is 5 and 5 ^ 1 is 4.
    out_[u].push_back(static_cast<int>(head_.size()));
    head_.push_back(v);
    residual_.push_back(capacity);
    out_[v].push_back(static_cast<int>(head_.size()));
    head_.push_back(u);
    residual_.push_back(reverseCapacity);
  }

  std::int64_t maxflow(int source, int sink) {
    std::int64_t total = 0;
    for (;;) {
      level_ = levelsFrom(source);
      if (level_[sink] < 0) return total;
      // New levels can open arcs that the last phase passed over, so every vertex starts again at
      // its first arc.
      nextArc_.assign(out_.size(), 0);
      while (const std::int64_t pushed =
                 augment(source, sink, std::numeric_limits<std::int64_t>::max()))
        total += pushed;
    }
  }

  // Breadth-first distances from source over non-zero residuals; -1 when
  // unreached.
  std::vector<int> levelsFrom(int source) const {
    std::vector<int> level(out_.size(), -1);
    level[source] = 0;
    std::deque<int> queue{source};
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (int a : out_[u]) {
        const int v = head_[a];
        if (residual_[a] > 0 && level[v] < 0) {
          level[v] = level[u] + 1;
          queue.push_back(v);
        }
      }
    }
    return level;
  }

 private:
  // Pushes at most `limit` from u to sink along arcs that go one level down.
  std::int64_t augment(int u, int sink, std::int64_t limit) {
    if (u == sink) return limit;
    // k is a reference, so arcs found useless stay skipped for the rest of the phase; a successful
    // push returns before ++k, as its arc may have capacity left.
    for (std::size_t& k = nextArc_[u]; k < out_[u].size(); ++k) {
      const int a = out_[u][k];
      const int v = head_[a];
      if (residual_[a] <= 0 || level_[v] != level_[u] + 1) continue;
      const std::int64_t pushed = augment(v, sink, std::min(limit, residual_[a]));
      if (pushed > 0) {
        residual_[a] -= pushed;
        // Lets a later path take this flow back.
        residual_[a ^ 1] += pushed;
        return pushed;
      }
    }
    return 0;
  }

  std::vector<std::vector<int>> out_;
  std::vector<int> head_;  // arc a and its reverse a ^ 1
  std::vector<std::int64_t> residual_;
  std::vector<int> level_;
  std::vector<std::size_t> nextArc_;  // per vertex, first arc not yet exhausted
};

}  // namespace

MaxflowResult referenceMaxflow(const Network& net) {
  const int n = net.nodeCount;
  const int source = n, sink = n + 1;
  // With 3 nodes the source is 3, the sink 4, and 5 vertices are needed.
  Residual residual(n + 2);
  for (int i = 0; i < n; ++i) {
    if (net.sourceCap[i] > 0) residual.addArcPair(source, i, net.sourceCap[i], 0);
    if (net.sinkCap[i] > 0) residual.addArcPair(i, sink, net.sinkCap[i], 0);
  }
  for (const Network::Edge& e : net.edges)
    residual.addArcPair(e.from, e.to, e.capacity, e.reverseCapacity);
  MaxflowResult result;
  result.flow = residual.maxflow(source, sink);
  const std::vector<int> level = residual.levelsFrom(source);
  for (int i = 0; i < n; ++i) result.reachable.push_back(level[i] >= 0);
  return result;
}

}  // namespace ebqtest

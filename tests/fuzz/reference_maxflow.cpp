/*
 * Computes an integer maximum flow in phases: a breadth-first search assigns levels over arcs with
 * residual capacity, then depth-first searches push flow along them until the sink is cut off.
 * Arcs are added first; reachability queried after the flow gives the source side of a minimum
 * cut.
 */
#include "reference_maxflow.h"

#include <algorithm>
#include <deque>

namespace ebqfuzz {

void ReferenceMaxflow::addEdge(int u, int v, std::int64_t capacity, std::int64_t reverseCapacity) {
  // Both arcs of an edge get adjacent indices, even then odd, so a ^ 1 finds the partner: 4 pairs
  // with 5.
  out_[u].push_back(static_cast<int>(head_.size()));
  head_.push_back(v);
  residual_.push_back(capacity);
  out_[v].push_back(static_cast<int>(head_.size()));
  head_.push_back(u);
  residual_.push_back(reverseCapacity);
}

std::int64_t ReferenceMaxflow::maxflow(int source, int sink) {
  std::int64_t total = 0;
  for (;;) {
    level_ = levelsFrom(source);
    if (level_[sink] < 0) return total;
    nextArc_.assign(out_.size(), 0);
    while (const std::int64_t pushed = augment(source, sink, INT64_MAX)) total += pushed;
  }
}

std::int64_t ReferenceMaxflow::augment(int u, int sink, std::int64_t limit) {
  if (u == sink) return limit;
  // The reference keeps the cursor across calls within a phase, so dead arcs aren't retried; a
  // successful push leaves it in place, since that arc may have capacity left.
  for (std::size_t& k = nextArc_[u]; k < out_[u].size(); ++k) {
    const int a = out_[u][k];
    const int v = head_[a];
    if (residual_[a] <= 0 || level_[v] != level_[u] + 1) continue;
    const std::int64_t pushed = augment(v, sink, std::min(limit, residual_[a]));
    if (pushed > 0) {
      residual_[a] -= pushed;
      residual_[a ^ 1] += pushed;
      return pushed;
    }
  }
  return 0;
}

std::vector<bool> ReferenceMaxflow::reachableFrom(int source) const {
  const std::vector<int> level = levelsFrom(source);
  std::vector<bool> reached(level.size());
  for (std::size_t v = 0; v < level.size(); ++v) reached[v] = level[v] >= 0;
  return reached;
}

std::vector<int> ReferenceMaxflow::levelsFrom(int source) const {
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

}  // namespace ebqfuzz

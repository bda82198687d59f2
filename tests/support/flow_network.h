// Test helpers for flow networks: a plain record of a network, an
// independent max-flow oracle on it, and inspection of a FlowGraph's
// residual network through its inspection interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "ebq/flow_graph.h"

namespace ebqtest {

// A network with integer capacities. Node i has a capacity from the source
// (sourceCap[i]) and one to the sink (sinkCap[i]); each edge is a pair of
// opposite arcs with their own capacities. All capacities are >= 0.
struct Network {
  struct Edge {
    int from, to;
    std::int64_t capacity, reverseCapacity;
  };
  int nodeCount = 0;
  std::vector<std::int64_t> sourceCap, sinkCap;
  std::vector<Edge> edges;
};

// Adds the network's nodes (in index order), its terminal weights and then its
// edges (in list order) to the graph; returns the nodes by index.
template <class Graph>
std::vector<ebq::FlowGraph::NodeId> buildFlowGraph(Graph& graph, const Network& net) {
  std::vector<ebq::FlowGraph::NodeId> nodes;
  for (int i = 0; i < net.nodeCount; ++i) nodes.push_back(graph.addNode());
  for (int i = 0; i < net.nodeCount; ++i)
    graph.addTerminalWeights(nodes[i], static_cast<float>(net.sourceCap[i]), static_cast<float>(net.sinkCap[i]));
  for (const Network::Edge& e : net.edges)
    graph.addEdge(nodes[e.from], nodes[e.to], static_cast<float>(e.capacity),
                  static_cast<float>(e.reverseCapacity));
  return nodes;
}

struct OracleResult {
  std::int64_t flow = 0;
  std::vector<bool> reachable;  // per node: reachable from the source in the final residual network
};

// Maximum flow by shortest augmenting paths (breadth-first search on an
// explicit residual network with separate source and sink vertices).
inline OracleResult edmondsKarp(const Network& net) {
  const int n = net.nodeCount;
  const int source = n, sink = n + 1;
  std::vector<int> head(n + 2, -1), next, to;
  std::vector<std::int64_t> residual;
  auto addArcPair = [&](int u, int v, std::int64_t c, std::int64_t rc) {
    for (int k = 0; k < 2; ++k) {
      const int from = k == 0 ? u : v;
      to.push_back(k == 0 ? v : u);
      residual.push_back(k == 0 ? c : rc);
      next.push_back(head[from]);
      head[from] = static_cast<int>(to.size()) - 1;
    }
  };
  for (int i = 0; i < n; ++i) {
    if (net.sourceCap[i] > 0) addArcPair(source, i, net.sourceCap[i], 0);
    if (net.sinkCap[i] > 0) addArcPair(i, sink, net.sinkCap[i], 0);
  }
  for (const Network::Edge& e : net.edges) addArcPair(e.from, e.to, e.capacity, e.reverseCapacity);

  OracleResult result;
  std::vector<int> viaArc(n + 2);
  auto search = [&]() {  // marks what the source reaches; true if the sink is reached
    std::vector<bool> seen(n + 2, false);
    std::deque<int> queue{source};
    seen[source] = true;
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (int a = head[u]; a >= 0; a = next[a]) {
        if (residual[a] <= 0 || seen[to[a]]) continue;
        seen[to[a]] = true;
        viaArc[to[a]] = a;
        queue.push_back(to[a]);
      }
    }
    result.reachable.assign(seen.begin(), seen.begin() + n);
    return static_cast<bool>(seen[sink]);
  };
  while (search()) {
    std::int64_t bottleneck = std::numeric_limits<std::int64_t>::max();
    for (int v = sink; v != source; v = to[viaArc[v] ^ 1])
      bottleneck = std::min(bottleneck, residual[viaArc[v]]);
    for (int v = sink; v != source; v = to[viaArc[v] ^ 1]) {
      residual[viaArc[v]] -= bottleneck;
      residual[viaArc[v] ^ 1] += bottleneck;
    }
    result.flow += bottleneck;
  }
  return result;
}

using NodeList = std::vector<ebq::FlowGraph::NodeId>;

// Calls f(arc) for every arc of the node's out-list, in list order.
template <class F>
void forEachOutArc(const ebq::FlowGraph& graph, ebq::FlowGraph::NodeId node, F f) {
  for (ebq::FlowGraph::ArcId a = graph.firstOutArc(node); a != ebq::FlowGraph::noArc; a = graph.nextOutArc(a)) f(a);
}

// Position in `nodes` of every node of a graph, for inspecting its arcs.
inline std::unordered_map<ebq::FlowGraph::NodeId, int> indexOf(const NodeList& nodes) {
  std::unordered_map<ebq::FlowGraph::NodeId, int> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) index[nodes[i]] = static_cast<int>(i);
  return index;
}

// Nodes reachable from the source over non-zero residuals of the graph as it
// stands: from every node with positive terminal residual, along arcs whose
// residual is not 0.
inline std::vector<bool> reachableInGraph(const ebq::FlowGraph& graph, const NodeList& nodes) {
  const auto index = indexOf(nodes);
  std::vector<bool> seen(nodes.size(), false);
  std::deque<int> queue;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (graph.terminalResidualOf(nodes[i]) > 0.0f) {
      seen[i] = true;
      queue.push_back(static_cast<int>(i));
    }
  while (!queue.empty()) {
    const int u = queue.front();
    queue.pop_front();
    forEachOutArc(graph, nodes[u], [&](ebq::FlowGraph::ArcId a) {
      const int v = index.at(graph.arcTarget(a));
      if (graph.arcResidual(a) == 0.0f || seen[v]) return;
      seen[v] = true;
      queue.push_back(v);
    });
  }
  return seen;
}

// Residual cost of the split that puts the nodes with side[i] == 0 on the
// source side: negative terminal residuals of source-side nodes, positive
// ones of sink-side nodes, and arcs from the source side to the sink side.
// flowTotal plus this is the cost of the split under everything added.
inline double residualCutCost(const ebq::FlowGraph& graph, const NodeList& nodes, const std::vector<int>& side) {
  const auto index = indexOf(nodes);
  double cost = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const float r = graph.terminalResidualOf(nodes[i]);
    if (side[i] == 0 && r < 0.0f) cost -= r;
    if (side[i] == 1 && r > 0.0f) cost += r;
    if (side[i] != 0) continue;
    forEachOutArc(graph, nodes[i], [&](ebq::FlowGraph::ArcId a) {
      if (side[index.at(graph.arcTarget(a))] == 1) cost += graph.arcResidual(a);
    });
  }
  return cost;
}

// Every arc residual of the graph, node by node in out-list order.
inline std::vector<float> arcResiduals(const ebq::FlowGraph& graph, const NodeList& nodes) {
  std::vector<float> residuals;
  for (const ebq::FlowGraph::NodeId n : nodes)
    forEachOutArc(graph, n, [&](ebq::FlowGraph::ArcId a) { residuals.push_back(graph.arcResidual(a)); });
  return residuals;
}

}  // namespace ebqtest

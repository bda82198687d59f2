// Test helpers for flow networks: a FlowGraph built from a plain Network
// (reference_maxflow.h), and inspection of a FlowGraph's residual network
// through its inspection interface.
#pragma once

#include <deque>
#include <unordered_map>
#include <vector>

#include "ebq/flow_graph.h"
#include "reference_maxflow.h"

namespace ebqtest {

// Adds the network's nodes (in index order), its terminal weights and then its
// edges (in list order) to the graph; returns the nodes by index.
template <class Graph>
std::vector<ebq::FlowGraph::NodeId> buildFlowGraph(Graph& graph, const Network& net) {
  std::vector<ebq::FlowGraph::NodeId> nodes;
  for (int i = 0; i < net.nodeCount; ++i) nodes.push_back(graph.addNode());
  for (int i = 0; i < net.nodeCount; ++i)
    graph.addTerminalWeights(nodes[i], static_cast<float>(net.sourceCap[i]),
                             static_cast<float>(net.sinkCap[i]));
  for (const Network::Edge& e : net.edges)
    graph.addEdge(nodes[e.from], nodes[e.to], static_cast<float>(e.capacity),
                  static_cast<float>(e.reverseCapacity));
  return nodes;
}

using NodeList = std::vector<ebq::FlowGraph::NodeId>;

// Calls f(arc) for every arc of the node's out-list, in list order.
template <class F>
void forEachOutArc(const ebq::FlowGraph& graph, ebq::FlowGraph::NodeId node, F f) {
  for (ebq::FlowGraph::ArcId a = graph.firstOutArc(node); a != ebq::FlowGraph::noArc;
       a = graph.nextOutArc(a))
    f(a);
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
inline double residualCutCost(const ebq::FlowGraph& graph, const NodeList& nodes,
                              const std::vector<int>& side) {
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
    forEachOutArc(graph, n,
                  [&](ebq::FlowGraph::ArcId a) { residuals.push_back(graph.arcResidual(a)); });
  return residuals;
}

}  // namespace ebqtest

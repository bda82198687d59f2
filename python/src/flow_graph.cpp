// ebq.FlowGraph: the engine's two-label max-flow network with vectorised
// calls. Nodes are numbered 0, 1, ... in the order they are added; the
// engine's handle of node i is kept in `handles`.
//
// The graph can be changed after maxflow() and solved again. The engine's
// network holds residuals once it is solved, so the binding keeps what was
// given (the capacities of every edge, the terminal-weight calls in their
// order) and the next maxflow() after a change rebuilds the network from
// it: the same calls on a new graph, so the result is that of a new
// FlowGraph built by them.
//
// maxflow() returns the cost of the cut that segments() reports, summed in
// double from that record (cutCost below), rather than the engine's
// single-precision flowTotal, whose running sum drifts by whole percents on
// millions of nodes.
#include "ebq/flow_graph.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bindings.h"
#include "ebq/optimizer.h"

namespace py = pybind11;

namespace ebq {
namespace python {
namespace {

// The engine's node handle (what FlowGraph::addNode returns; today the
// node's index itself, kept so that the numbering here never depends on it).
using NodeHandle = FlowGraph::NodeId;

void throwOnExhaustion(const char* message) { throw Error{message}; }

template <class T>
using Vector = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The caller's argument as a numpy array, TypeError naming it when it is no
// array of numbers.
py::array numbers(const py::object& value, const char* name, const char* kinds,
                  const char* expected) {
  const py::array array = py::array::ensure(value);
  if (!array) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + ": cannot be read as an array of numbers");
  }
  if (std::strchr(kinds, array.dtype().kind()) == nullptr)
    throw py::type_error(std::string(name) + ": expected " + expected +
                         ", got an array of dtype " + py::str(array.dtype()).cast<std::string>());
  return array;
}

// Node ids: integers only, as numpy's indices (a float id would be truncated).
Vector<std::int64_t> nodeIds(const py::object& value, const char* name) {
  return Vector<std::int64_t>::ensure(numbers(value, name, "iu", "integer node ids"));
}

// Edge numbers: integers only, as node ids.
Vector<std::int64_t> edgeNumbers(const py::object& value, const char* name) {
  return Vector<std::int64_t>::ensure(numbers(value, name, "iu", "integer edge numbers"));
}

Vector<float> capacities(const py::object& value, const char* name) {
  return Vector<float>::ensure(numbers(value, name, "biuf", "real numbers"));
}

// A count: any integer (numpy's too), no float, as operator.index takes it;
// one beyond the range of py::ssize_t is refused as too large or negative.
py::ssize_t count(const py::object& value, const char* name) {
  if (PyIndex_Check(value.ptr()) == 0)
    throw py::type_error(std::string(name) + ": expected an integer, got " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  const py::ssize_t n = PyLong_AsSsize_t(number.ptr());
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    if (number < py::int_(0))
      throw py::value_error(std::string(name) + ": must be 0 or more, got " +
                            std::string(py::str(py::handle(number))));
    return std::numeric_limits<py::ssize_t>::max();  // beyond every limit
  }
  return n;
}

class PyFlowGraph {
 public:
  PyFlowGraph() : graph(throwOnExhaustion) {}

  py::array_t<std::int32_t> addNodes(py::ssize_t count) {
    if (count < 0) throw py::value_error("n: must be 0 or more, got " + std::to_string(count));
    if (count > INT32_MAX - static_cast<py::ssize_t>(handles.size()))
      throw py::value_error("n: a FlowGraph holds at most 2147483647 nodes");
    checkAdding();
    changed();
    const auto first = static_cast<std::int32_t>(handles.size());
    guarded([&] {
      handles.reserve(handles.size() + static_cast<std::size_t>(count));
      // While stale, the network is rebuilt before it is used, which
      // numbers every node anew.
      for (py::ssize_t k = 0; k < count; ++k) handles.push_back(stale ? 0 : graph.addNode());
    });
    py::array_t<std::int32_t> ids(count);
    std::int32_t* out = ids.mutable_data();
    for (py::ssize_t k = 0; k < count; ++k) out[k] = first + static_cast<std::int32_t>(k);
    return ids;
  }

  void addEdges(const Vector<std::int64_t>& i, const Vector<std::int64_t>& j,
                const Vector<float>& capacity, const Vector<float>& reverseCapacity) {
    checkAdding();
    const py::ssize_t n = commonLength({{"i", i.size()},
                                        {"j", j.size()},
                                        {"capacity", capacity.size()},
                                        {"reverse_capacity", reverseCapacity.size()}});
    checkNodes(i, "i");
    checkNodes(j, "j");
    checkCapacities(capacity, "capacity");
    checkCapacities(reverseCapacity, "reverse_capacity");
    changed();
    guarded([&] {
      edges.reserve(edges.size() + static_cast<std::size_t>(n));
      for (py::ssize_t k = 0; k < n; ++k)
        addEdge({static_cast<std::int32_t>(at(i, k)), static_cast<std::int32_t>(at(j, k)),
                 at(capacity, k), at(reverseCapacity, k)});
    });
  }

  // Replaces the capacities of edges given by number (0, 1, ... in the
  // order they were added).
  void setEdgeCapacities(const Vector<std::int64_t>& numbers, const Vector<float>& capacity,
                         const Vector<float>& reverseCapacity) {
    checkAdding();
    const py::ssize_t n = commonLength({{"edges", numbers.size()},
                                        {"capacity", capacity.size()},
                                        {"reverse_capacity", reverseCapacity.size()}});
    const std::int64_t count = static_cast<std::int64_t>(edges.size());
    const std::int64_t* e = numbers.data();
    for (py::ssize_t k = 0; k < numbers.size(); ++k)
      if (e[k] < 0 || e[k] >= count)
        throw py::value_error("edges: edge " + std::to_string(e[k]) +
                              " does not exist (the graph has " + std::to_string(count) +
                              " edges)");
    checkCapacities(capacity, "capacity");
    checkCapacities(reverseCapacity, "reverse_capacity");
    // The network is rebuilt from the record before its next search, also
    // when no search has run on it yet.
    solved = false;
    stale = true;
    for (py::ssize_t k = 0; k < n; ++k) {
      EdgeRecord& edge = edges[static_cast<std::size_t>(at(numbers, k))];
      edge.capacity = at(capacity, k);
      edge.reverseCapacity = at(reverseCapacity, k);
    }
  }

  void addTerminalWeights(const Vector<std::int64_t>& i, const Vector<float>& source,
                          const Vector<float>& sink) {
    checkAdding();
    const py::ssize_t n =
        commonLength({{"i", i.size()}, {"source", source.size()}, {"sink", sink.size()}});
    checkNodes(i, "i");
    checkNumbers(source, "source");
    checkNumbers(sink, "sink");
    changed();
    guarded([&] {
      terminalCalls.reserve(terminalCalls.size() + static_cast<std::size_t>(n));
      for (py::ssize_t k = 0; k < n; ++k) {
        const TerminalCall call{static_cast<std::int32_t>(at(i, k)), at(source, k), at(sink, k)};
        terminalCalls.push_back(call);
        if (!stale) graph.addTerminalWeights(handles[call.node], call.source, call.sink);
      }
    });
  }

  void addGridTerminalWeights(const Vector<std::int64_t>& nodes, const Vector<float>& source,
                              const Vector<float>& sink) {
    if (nodes.ndim() != 2) throw py::value_error("nodes: expected an (H, W) array of node ids");
    for (const auto* a :
         {static_cast<const py::array*>(&source), static_cast<const py::array*>(&sink)})
      if (a->ndim() != 2 || a->shape(0) != nodes.shape(0) || a->shape(1) != nodes.shape(1))
        throw py::value_error(std::string(a == &source ? "source" : "sink") +
                              ": expected an (H, W) array of the shape of nodes");
    addTerminalWeights(nodes, source, sink);
  }

  // Edges of the grid whose node at (y, x) is nodes[y, x]: for every site in
  // row-major order its edge to the right, down, and with 8-connectivity
  // down-right and down-left, each with capacity weights[y, x, d] both ways.
  void addGridEdges(const Vector<std::int64_t>& nodes, const Vector<float>& weights) {
    checkAdding();
    if (nodes.ndim() != 2) throw py::value_error("nodes: expected an (H, W) array of node ids");
    const py::ssize_t h = nodes.shape(0);
    const py::ssize_t w = nodes.shape(1);
    if (weights.ndim() != 3 || weights.shape(0) != h || weights.shape(1) != w ||
        (weights.shape(2) != 2 && weights.shape(2) != 4))
      throw py::value_error(
          "weights: expected an array of shape (H, W, 2) (4-connected) or "
          "(H, W, 4) (8-connected) for nodes of shape (H, W)");
    checkNodes(nodes, "nodes");
    checkCapacities(weights, "weights");
    changed();
    const py::ssize_t directions = weights.shape(2);
    const std::int64_t* id = nodes.data();
    const float* weight = weights.data();
    // (dy, dx) of right, down, down-right, down-left.
    const int dy[4] = {0, 1, 1, 1};
    const int dx[4] = {1, 0, 1, -1};
    guarded([&] {
      for (py::ssize_t y = 0; y < h; ++y)
        for (py::ssize_t x = 0; x < w; ++x)
          for (py::ssize_t d = 0; d < directions; ++d) {
            const py::ssize_t ty = y + dy[d];
            const py::ssize_t tx = x + dx[d];
            if (ty >= h || tx < 0 || tx >= w) continue;
            const float c = weight[(y * w + x) * directions + d];
            addEdge({static_cast<std::int32_t>(id[y * w + x]),
                     static_cast<std::int32_t>(id[ty * w + tx]), c, c});
          }
    });
  }

  double maxflow() {
    if (broken) throwBroken();
    refuseWhileSearching();
    if (stale) rebuild();
    if (!solved) {
      // Ctrl-C reaches the main thread only; elsewhere the check would only
      // cost a GIL round trip.
      const py::object mainThread = py::module_::import("threading").attr("main_thread")();
      const bool onMainThread =
          PyThread_get_thread_ident() == mainThread.attr("ident").cast<unsigned long>();
      graph.setInterruptCheck(onMainThread ? signalArrived : nullptr, this);
      busy = true;
      searched = true;
      try {
        py::gil_scoped_release release;
        graph.maxflow();
        if (!graph.interrupted()) flow = cutCost();
      } catch (const Error& error) {
        busy = false;
        broken = true;
        raiseEngineError(error.message);
      } catch (const std::bad_alloc&) {
        // Only the cost's array of sides: the network stays solved, and the
        // next call tries again.
        busy = false;
        raiseEngineError(kNotEnoughMemory);
      }
      busy = false;
      if (graph.interrupted()) {
        // Not solved: the next call goes on from the flow found so far.
        const std::unique_ptr<py::error_already_set> error = std::move(interrupt);
        throw *error;
      }
      solved = true;
    }
    return flow;
  }

  py::array_t<std::int32_t> segments() const {
    refuseWhileSearching();
    if (!solved)
      throw py::value_error(stale ? "segments: the graph changed since maxflow(); call maxflow() "
                                    "again"
                                  : "segments: call maxflow() first");
    py::array_t<std::int32_t> out(static_cast<py::ssize_t>(handles.size()));
    std::int32_t* s = out.mutable_data();
    for (std::size_t k = 0; k < handles.size(); ++k) s[k] = graph.segmentOf(handles[k]);
    return out;
  }

  py::ssize_t nodeCount() const { return static_cast<py::ssize_t>(handles.size()); }
  py::ssize_t edgeCount() const { return static_cast<py::ssize_t>(edges.size()); }

 private:
  // The search's interrupt check: takes the GIL and looks for a signal; a
  // handler's exception (KeyboardInterrupt for Ctrl-C) stops the search and
  // is raised by maxflow.
  static bool signalArrived(void* context) {
    PyFlowGraph& self = *static_cast<PyFlowGraph*>(context);
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    self.interrupt = std::make_unique<py::error_already_set>();
    return true;
  }

  // An edge as given: its nodes (by number) and capacities.
  struct EdgeRecord {
    std::int32_t from;
    std::int32_t to;
    float capacity;
    float reverseCapacity;
  };
  // One node's terminal weights as one call of add_terminal_weights gave them.
  struct TerminalCall {
    std::int32_t node;
    float source;
    float sink;
  };

  // The cost of the cut the solved network reports, from the capacities as
  // given, each widened to double and summed in double in a fixed order:
  // first the terminal weights of every add_terminal_weights element in the
  // order of the calls (a node on the sink side pays its source amount, one
  // on the source side its sink amount), then the edges in their order (an
  // edge pays its capacity when it leads from the source side to the sink
  // side, its reverse capacity when it leads back). For every split of the
  // nodes this equals the engine's flowTotal plus the split's residual cost
  // (see ebq/flow_graph.h), so for the reported minimum cut it is the
  // maximum flow, exactly for integer capacities (sums below 2^53).
  double cutCost() const {
    std::vector<std::uint8_t> side(handles.size());
    for (std::size_t k = 0; k < handles.size(); ++k)
      side[k] = static_cast<std::uint8_t>(graph.segmentOf(handles[k]));
    double cost = 0.0;
    for (const TerminalCall& call : terminalCalls)
      cost += static_cast<double>(side[static_cast<std::size_t>(call.node)] != 0 ? call.source
                                                                                 : call.sink);
    // An edge within one side adds 0, which changes no sum; a select instead
    // of a branch keeps the loop fast on sides that alternate at random.
    for (const EdgeRecord& edge : edges) {
      const std::uint8_t from = side[static_cast<std::size_t>(edge.from)];
      const std::uint8_t to = side[static_cast<std::size_t>(edge.to)];
      const float paid = from == to ? 0.0f : from == 0 ? edge.capacity : edge.reverseCapacity;
      cost += static_cast<double>(paid);
    }
    return cost;
  }

  // An edge into the record, and into the network unless that is to be
  // rebuilt.
  void addEdge(const EdgeRecord& edge) {
    edges.push_back(edge);
    if (!stale)
      graph.addEdge(handles[static_cast<std::size_t>(edge.from)],
                    handles[static_cast<std::size_t>(edge.to)], edge.capacity,
                    edge.reverseCapacity);
  }

  // Before a change: a network that a search has worked on (solved, or
  // stopped by Ctrl-C) is to be rebuilt from the record.
  void changed() {
    if (searched) {
      solved = false;
      stale = true;
    }
  }

  // The network anew from the record, as a new FlowGraph given the same
  // calls would build it: the nodes, the edges in their order, then the
  // terminal weights in the order of their calls (edges and terminal
  // weights touch different records, so their interleaving does not
  // matter). The old network's memory is reused.
  void rebuild() {
    guarded([&] {
      graph.reset();
      for (NodeHandle& handle : handles) handle = graph.addNode();
      for (const EdgeRecord& edge : edges)
        graph.addEdge(handles[static_cast<std::size_t>(edge.from)],
                      handles[static_cast<std::size_t>(edge.to)], edge.capacity,
                      edge.reverseCapacity);
      for (const TerminalCall& call : terminalCalls)
        graph.addTerminalWeights(handles[static_cast<std::size_t>(call.node)], call.source,
                                 call.sink);
    });
    stale = false;
    searched = false;
  }
  [[noreturn]] static void throwBroken() {
    throw py::value_error(
        "FlowGraph: an earlier call ran out of memory; this graph can only be discarded");
  }

  // Before every change (also after maxflow(), which only marks the graph
  // for a rebuild).
  void checkAdding() const {
    if (broken) throwBroken();
    refuseWhileSearching();
  }

  // Checked under the GIL: a second thread must not read or change the
  // graph while the first has released the GIL for its search.
  void refuseWhileSearching() const {
    if (busy) throw py::value_error("FlowGraph: maxflow() is running on another thread");
  }

  // Runs an adding loop; memory exhaustion leaves the graph unusable.
  template <class F>
  void guarded(F&& adding) {
    try {
      adding();
    } catch (const Error& error) {
      broken = true;
      raiseEngineError(error.message);
    } catch (const std::bad_alloc&) {
      broken = true;
      raiseEngineError(kNotEnoughMemory);
    }
  }

  // Arrays of one element stand for that value repeated.
  static py::ssize_t commonLength(
      std::initializer_list<std::pair<const char*, py::ssize_t>> sizes) {
    // The first argument that is not a single value sets the length.
    py::ssize_t n = 1;
    const char* first = nullptr;
    for (const auto& s : sizes) {
      if (s.second == 1) continue;
      if (first == nullptr) {
        first = s.first;
        n = s.second;
      } else if (s.second != n) {
        throw py::value_error(std::string(s.first) + ": length " + std::to_string(s.second) +
                              " differs from the length " + std::to_string(n) + " of " + first);
      }
    }
    return n;
  }

  template <class T>
  static T at(const Vector<T>& a, py::ssize_t k) {
    return a.data()[a.size() == 1 ? 0 : k];
  }

  template <class A>
  void checkNodes(const A& ids, const char* name) const {
    const std::int64_t* v = ids.data();
    for (py::ssize_t k = 0; k < ids.size(); ++k)
      if (v[k] < 0 || v[k] >= static_cast<std::int64_t>(handles.size()))
        throw py::value_error(std::string(name) + ": node " + std::to_string(v[k]) +
                              " does not exist (the graph has " + std::to_string(handles.size()) +
                              " nodes)");
  }

  static void checkNumbers(const Vector<float>& values, const char* name) {
    const float* v = values.data();
    for (py::ssize_t k = 0; k < values.size(); ++k)
      if (std::isnan(v[k]))
        throw py::value_error(std::string(name) + ": capacities must not be NaN");
  }

  // Arc capacities: finite in single precision and 0 or more (a negative
  // one would make the flow's value meaningless).
  static void checkCapacities(const Vector<float>& values, const char* name) {
    const float* v = values.data();
    for (py::ssize_t k = 0; k < values.size(); ++k)
      if (!(std::isfinite(v[k]) && v[k] >= 0.0f))
        throw py::value_error(std::string(name) +
                              ": edge capacities must be finite numbers, 0 or more; element " +
                              std::to_string(k) + " is " + py::str(py::float_(v[k])).cast<std::string>());
  }

  FlowGraph graph;
  std::vector<NodeHandle> handles;
  // What was given, for a rebuild (16 bytes an edge, 12 a terminal call).
  std::vector<EdgeRecord> edges;
  std::vector<TerminalCall> terminalCalls;
  double flow = 0.0;  // the cost of the reported cut, once solved
  bool solved = false;
  bool searched = false;  // a maxflow() has worked on the network
  bool stale = false;     // changed since: rebuild before the next maxflow()
  bool broken = false;
  bool busy = false;
  std::unique_ptr<py::error_already_set> interrupt;  // what stopped the search
};

}  // namespace

void registerFlowGraph(py::module_& m) {
  py::class_<PyFlowGraph>(
      m, "FlowGraph",
      R"doc(A directed flow network with a source and a sink, and its maximum flow.

The flow is found by a two-tree augmenting-path search in float32 (every
capacity and residual is float32); maxflow() reports the cost of the cut it
finds, summed in float64 from the capacities as given.

Nodes are numbered 0, 1, ... in the order add_nodes creates them, edges
0, 1, ... in the order add_edges and add_grid_edges add them. Arguments
that take node ids and capacities accept numpy arrays (or scalars, which
repeat); they are converted to int64 / float32 once. Node ids must be
integers (a float array of ids raises TypeError, as numpy's indices do).
Edge capacities must be finite and 0 or more.

The graph can be changed after maxflow() (nodes, edges and terminal weights
added, edge capacities replaced with set_edge_capacities) and solved again:
the next maxflow() then builds the network anew from everything given so
far and solves it from scratch, so its value and segments are exactly those
of a new FlowGraph given the same calls. To keep what it was given, the
graph holds 16 bytes per edge and 12 per node and call of
add_terminal_weights besides the network.

Attributes
----------
num_nodes : int
    The number of nodes.
num_edges : int
    The number of edges (pairs of opposite arcs).

See Also
--------
label : Labelling problems, whose moves are solved by this max-flow.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(2)
>>> g.add_terminal_weights(ids, [5, 0], [0, 3])
>>> g.add_edges([0], [1], [2], [0])
>>> g.maxflow()
2.0
>>> g.segments()  # 0: source side, 1: sink side
array([0, 1], dtype=int32)
)doc")
      .def(py::init<>())
      .def(
          "add_nodes",
          [](PyFlowGraph& g, const py::object& n) { return g.addNodes(count(n, "n")); },
          py::arg("n"),
          R"doc(Add nodes without arcs or terminal capacity.

Parameters
----------
n : int
    How many nodes, 0 or more.

Returns
-------
numpy.ndarray
    The new nodes' ids (int32), consecutive.

Raises
------
ValueError
    For a negative n or more than 2147483647 nodes in all.
MemoryError
    When memory runs out; the graph can then only be discarded.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> g.add_nodes(3)
array([0, 1, 2], dtype=int32)
)doc")
      .def(
          "add_edges",
          [](PyFlowGraph& g, const py::object& i, const py::object& j, const py::object& capacity,
             const py::object& reverseCapacity) {
            const auto from = nodeIds(i, "i");
            const auto to = nodeIds(j, "j");
            const auto forward = capacities(capacity, "capacity");
            g.addEdges(from, to, forward, capacities(reverseCapacity, "reverse_capacity"));
          },
          py::arg("i"), py::arg("j"), py::arg("capacity"), py::arg("reverse_capacity"),
          R"doc(Add a pair of opposite arcs for every k: i[k] -> j[k] and j[k] -> i[k].

The pairs are the graph's next edges, numbered on from num_edges.

Parameters
----------
i, j : array_like of int
    The end nodes of each pair of arcs.
capacity : array_like of float
    Capacity of the arc i[k] -> j[k], finite and 0 or more.
reverse_capacity : array_like of float
    Capacity of the arc j[k] -> i[k], finite and 0 or more.

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    For arrays of different lengths (a single value repeats), a node that
    does not exist, or a capacity that is negative, NaN or infinite (also
    beyond float32).
MemoryError
    When memory runs out; the graph can then only be discarded.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(3)
>>> g.add_edges([0, 1], [1, 2], 4.0, [0.0, 1.0])
)doc")
      .def(
          "add_terminal_weights",
          [](PyFlowGraph& g, const py::object& i, const py::object& source,
             const py::object& sink) {
            const auto nodes = nodeIds(i, "i");
            const auto fromSource = capacities(source, "source");
            g.addTerminalWeights(nodes, fromSource, capacities(sink, "sink"));
          },
          py::arg("i"), py::arg("source"), py::arg("sink"),
          R"doc(Add terminal capacities from the source and to the sink.

For every k, source[k] from the source to node i[k] and sink[k] from it to
the sink; either may be negative, and repeated calls add up.

Parameters
----------
i : array_like of int
    The nodes.
source, sink : array_like of float
    The capacities from the source and to the sink.

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    For arrays of different lengths (a single value repeats), a node that
    does not exist, or a NaN capacity.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(2)
>>> g.add_terminal_weights(ids, 1.0, [2.0, 0.5])
>>> g.maxflow()
1.5
)doc")
      .def(
          "add_grid_edges",
          [](PyFlowGraph& g, const py::object& nodes, const py::object& weights) {
            const auto ids = nodeIds(nodes, "nodes");
            g.addGridEdges(ids, capacities(weights, "weights"));
          },
          py::arg("nodes"), py::arg("weights"),
          R"doc(Add the edges of a whole grid in one call.

Each edge gets its weight in both directions. The edges are numbered on
from num_edges in the order they are added: site by site in row-major
order, and at each site right, down, down-right, down-left (those that
point outside the grid are not added).

Parameters
----------
nodes : array_like of int
    An (H, W) array of node ids: the node at (y, x).
weights : array_like of float
    An (H, W, 2) array (4-connected: ``[..., 0]`` for (y, x)--(y, x+1),
    ``[..., 1]`` for (y, x)--(y+1, x)) or (H, W, 4) (8-connected, also
    ``[..., 2]`` for (y, x)--(y+1, x+1) and ``[..., 3]`` for
    (y, x)--(y+1, x-1)). Weights that point outside the grid are not read.

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    For arrays of other shapes, a node that does not exist, or a weight
    that is negative, NaN or infinite.
MemoryError
    When memory runs out; the graph can then only be discarded.

Examples
--------
>>> import numpy as np
>>> import ebq
>>> g = ebq.FlowGraph()
>>> nodes = g.add_nodes(4).reshape(2, 2)
>>> g.add_grid_edges(nodes, np.ones((2, 2, 2)))
>>> g.add_grid_terminal_weights(nodes, [[9, 0], [0, 0]], [[0, 0], [0, 9]])
>>> g.maxflow()
2.0
)doc")
      .def(
          "add_grid_terminal_weights",
          [](PyFlowGraph& g, const py::object& nodes, const py::object& source,
             const py::object& sink) {
            const auto ids = nodeIds(nodes, "nodes");
            const auto fromSource = capacities(source, "source");
            g.addGridTerminalWeights(ids, fromSource, capacities(sink, "sink"));
          },
          py::arg("nodes"), py::arg("source"), py::arg("sink"),
          R"doc(Add the terminal capacities of a whole grid.

Parameters
----------
nodes : array_like of int
    An (H, W) array of node ids.
source, sink : array_like of float
    (H, W) arrays of the capacities from the source and to the sink.

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    For arrays of other shapes, a node that does not exist, or a NaN
    capacity.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> nodes = g.add_nodes(2).reshape(1, 2)
>>> g.add_grid_terminal_weights(nodes, [[3, 1]], [[1, 3]])
>>> g.maxflow()
2.0
)doc")
      .def("maxflow", &PyFlowGraph::maxflow, R"doc(Compute a maximum flow, with the GIL released.

A second call returns the same value without a search. Ctrl-C (on the
main thread) stops the search within a fraction of a second and raises
KeyboardInterrupt; a later call goes on from the flow found so far. After
a change (add_nodes, add_edges, add_terminal_weights, set_edge_capacities,
...) the network is built anew from everything given and solved from
scratch: the value and segments of a new FlowGraph given the same calls.

Returns
-------
float
    The cost of the minimum cut that segments() reports, summed in float64
    from the capacities as given, in a fixed order: the terminal weights of
    every add_terminal_weights element in call order (a node on the sink
    side pays its source weight, one on the source side its sink weight),
    then the edges in their order (an edge from the source side to the
    sink side pays its capacity, one back its reverse capacity). This is
    the maximum flow's value (terminal weights that every cut pays
    included): exactly, for integer capacities.

Raises
------
ValueError
    While maxflow() runs on another thread, or for a graph that ran out of
    memory.
MemoryError
    When memory runs out; the graph can then only be discarded.
KeyboardInterrupt
    On Ctrl-C during the search.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(2)
>>> g.add_terminal_weights(ids, [4, 0], [0, 4])
>>> g.add_edges([0], [1], [3], [0])
>>> g.maxflow()
3.0
)doc")
      .def("segments", &PyFlowGraph::segments,
           R"doc(The side of the minimum cut of every node, after maxflow().

Returns
-------
numpy.ndarray
    An int32 array: 0 for the nodes reachable from the source in the residual
    network (the smallest source side of a minimum cut), 1 for all others.

Raises
------
ValueError
    Before maxflow(), or while it runs on another thread.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(3)
>>> g.add_terminal_weights(ids, [2, 0, 0], [0, 0, 2])
>>> g.add_edges([0, 1], [1, 2], [5, 1], [0, 0])
>>> g.maxflow(), g.segments().tolist()
(1.0, [0, 0, 1])
)doc")
      .def(
          "set_edge_capacities",
          [](PyFlowGraph& g, const py::object& edges, const py::object& capacity,
             const py::object& reverseCapacity) {
            const auto numbers = edgeNumbers(edges, "edges");
            const auto forward = capacities(capacity, "capacity");
            g.setEdgeCapacities(numbers, forward, capacities(reverseCapacity, "reverse_capacity"));
          },
          py::arg("edges"), py::arg("capacity"), py::arg("reverse_capacity"),
          R"doc(Replace the capacities of edges, by edge number.

Edge e is the e-th pair of arcs added (0-based, see add_edges); its arc
i -> j gets capacity[k] and its arc j -> i reverse_capacity[k]. Used after
maxflow() to solve the graph again with other capacities.

Parameters
----------
edges : array_like of int
    Edge numbers, from 0 to num_edges - 1.
capacity, reverse_capacity : array_like of float
    The new capacities, finite and 0 or more.

Raises
------
TypeError
    For edge numbers that are not integers.
ValueError
    For arrays of different lengths (a single value repeats), an edge that
    does not exist, or a capacity that is negative, NaN or infinite.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(2)
>>> g.add_terminal_weights(ids, [4, 0], [0, 4])
>>> g.add_edges([0], [1], [3], [0])
>>> g.maxflow()
3.0
>>> g.set_edge_capacities([0], [1], [0])
>>> g.maxflow()
1.0
)doc")
      .def_property_readonly("num_nodes", &PyFlowGraph::nodeCount, "The number of nodes.")
      .def_property_readonly("num_edges", &PyFlowGraph::edgeCount,
                             "The number of edges (pairs of opposite arcs).");
}

}  // namespace python
}  // namespace ebq

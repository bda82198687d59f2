// ebq.FlowGraph: the engine's two-label max-flow network with vectorised
// calls. Nodes are numbered 0, 1, ... in the order they are added, which is
// also the engine's numbering (FlowGraph numbers its nodes 0, 1, ... in the
// order it makes them, also after reset), so node i is the engine's node i.
//
// The graph can be changed after maxflow() and solved again. The engine's
// network holds residuals once it is solved, so the binding keeps what was
// given (the capacities of every edge, the terminal-weight calls in their
// order) and the next maxflow() after a change rebuilds the network from
// it: the same calls on a new graph, so the result is that of a new
// FlowGraph built by them. A grid call is kept as its arrays (node ids,
// weights, structure; see flow_graph_grid.h), a few bytes a node, and its
// walk makes the same edges again; the edges of add_edges are kept one by
// one (16 bytes an edge).
//
// maxflow() returns the cost of the cut that segments() reports, summed in
// double from that record (cutCost below), rather than the engine's
// single-precision flowTotal, whose running sum drifts by whole percents on
// millions of nodes.
#include "ebq/flow_graph.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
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
#include "flow_graph_grid.h"

namespace py = pybind11;

namespace ebq {
namespace python {
namespace {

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

// Capacities as float32 (a finite value beyond its range refused, naming its
// element: see singlePrecision).
Vector<float> capacities(const py::object& value, const char* name) {
  return Vector<float>::ensure(
      singlePrecision(numbers(value, name, "biuf", "real numbers"), name, "element"));
}

// The values of a grid call: the caller's single-precision array as it lies
// (any strides; the call reads it in place), else the argument converted to
// float32 (singlePrecision, or numpy for an unaligned float32 array).
py::array gridCapacities(const py::object& value, const char* name) {
  const py::array array =
      singlePrecision(numbers(value, name, "biuf", "real numbers"), name, "element");
  const bool aligned = (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (aligned && py::isinstance<py::array_t<float>>(array)) return array;
  return Vector<float>::ensure(array);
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

// A grid's shape: an integer or a sequence of them, as numpy takes shapes.
grid::Sides gridShape(const py::object& shape) {
  grid::Sides sides;
  if (PyIndex_Check(shape.ptr()) != 0) {
    sides.push_back(count(shape, "shape"));
  } else {
    if (py::isinstance<py::str>(shape) || !py::isinstance<py::sequence>(shape))
      throw py::type_error("shape: expected an integer or a tuple of integers, got " +
                           py::str(py::type::of(shape).attr("__name__")).cast<std::string>());
    for (const py::handle side : shape.cast<py::sequence>())
      sides.push_back(count(py::reinterpret_borrow<py::object>(side), "shape"));
  }
  if (sides.empty()) throw py::value_error("shape: expected one or more sides, got ()");
  for (const std::int64_t side : sides)
    if (side < 0)
      throw py::value_error("shape: sides must be 0 or more, got " + std::to_string(side));
  return sides;
}

class PyFlowGraph {
 public:
  PyFlowGraph() : graph(throwOnExhaustion) {}

  py::array_t<std::int32_t> addNodes(py::ssize_t count) {
    if (count < 0) throw py::value_error("n: must be 0 or more, got " + std::to_string(count));
    if (count > INT32_MAX - static_cast<py::ssize_t>(nodeTotal))
      throw py::value_error("n: a FlowGraph holds at most 2147483647 nodes");
    const std::int32_t first = appendNodes(count);
    py::array_t<std::int32_t> ids(count);
    std::int32_t* out = ids.mutable_data();
    for (py::ssize_t k = 0; k < count; ++k) out[k] = first + static_cast<std::int32_t>(k);
    return ids;
  }

  // Nodes numbered on in C order, returned as an int64 array of `sides`
  // (each 0 or more).
  py::array_t<std::int64_t> addGridNodes(const grid::Sides& sides) {
    const std::int64_t room = INT32_MAX - nodeTotal;
    std::int64_t count = 1;
    bool tooMany = false;
    for (const std::int64_t side : sides) {
      // Compared before multiplying, so that the product cannot overflow.
      if (side != 0 && count > room / side) tooMany = true;
      else count *= side;
    }
    if (tooMany && std::find(sides.begin(), sides.end(), 0) == sides.end())
      throw py::value_error("shape: " + shapeText(sides) +
                            " is more nodes than a FlowGraph holds (2147483647 in all)");
    if (tooMany) count = 0;
    // The ids go into memory of our own, in ordinary pages, rather than
    // numpy's: numpy asks the kernel for huge pages for large arrays, and
    // where the kernel first has to gather free memory for them, their first
    // touch is slow (64 MiB of ids took 0.15 s on the benchmark machine,
    // 0.035 s in ordinary pages). The array is made before the nodes are
    // added, so that a failure changes nothing.
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(std::int64_t);
    std::unique_ptr<void, void (*)(void*)> memory(std::malloc(bytes == 0 ? 1 : bytes), std::free);
    if (!memory) raiseEngineError(kNotEnoughMemory);
    const py::capsule owner(memory.get(), [](void* held) { std::free(held); });
    auto* out = static_cast<std::int64_t*>(memory.release());
    py::array_t<std::int64_t> ids(std::vector<py::ssize_t>(sides.begin(), sides.end()), out, owner);
    // The nodes are counted and their room is made, but their records wait
    // for the grid's terminal weights (see unwritten).
    checkAdding();
    changed();
    const std::int32_t first = nodeTotal;
    if (!stale && count > 0)
      guarded([&] {
        writeNodes();
        graph.reserve(static_cast<std::int64_t>(first) + count, graph.arcCapacity());
        unwritten = static_cast<std::int32_t>(count);
      });
    nodeTotal += static_cast<std::int32_t>(count);
    for (std::int64_t k = 0; k < count; ++k) out[k] = first + k;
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
      std::vector<EdgeRecord>& list = edgeList();
      const std::size_t before = list.size();
      list.reserve(before + static_cast<std::size_t>(n));
      for (py::ssize_t k = 0; k < n; ++k)
        list.push_back({static_cast<std::int32_t>(at(i, k)), static_cast<std::int32_t>(at(j, k)),
                        at(capacity, k), at(reverseCapacity, k)});
      edgeTotal += n;
      if (!stale) {
        writeNodes();
        graph.addEdges(list.data() + before, n);
      }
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
    const std::int64_t* e = numbers.data();
    for (py::ssize_t k = 0; k < numbers.size(); ++k)
      if (e[k] < 0 || e[k] >= edgeTotal)
        throw py::value_error("edges: edge " + std::to_string(e[k]) +
                              " does not exist (the graph has " + std::to_string(edgeTotal) +
                              " edges)");
    checkCapacities(capacity, "capacity");
    checkCapacities(reverseCapacity, "reverse_capacity");
    // The grid calls that hold these edges are listed edge by edge first (the
    // same edges, so a failure there changes nothing).
    try {
      for (py::ssize_t k = 0; k < numbers.size(); ++k) listBlockOf(e[k]);
    } catch (const std::bad_alloc&) {
      raiseEngineError(kNotEnoughMemory);
    }
    // The network is rebuilt from the record before its next search, also
    // when no search has run on it yet.
    solved = false;
    stale = true;
    for (py::ssize_t k = 0; k < n; ++k) {
      const std::int64_t number = at(numbers, k);
      EdgeBlock& block = listBlockOf(number);
      EdgeRecord& edge = block.list[static_cast<std::size_t>(number - block.first)];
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
    checkTerminalCapacities(source, "source");
    checkTerminalCapacities(sink, "sink");
    changed();
    guarded([&] {
      if (terminalBlocks.empty() || terminalBlocks.back().grid)
        terminalBlocks.emplace_back();
      std::vector<TerminalCall>& list = terminalBlocks.back().list;
      list.reserve(list.size() + static_cast<std::size_t>(n));
      if (!stale) writeNodes();
      for (py::ssize_t k = 0; k < n; ++k) {
        const TerminalCall call{static_cast<std::int32_t>(at(i, k)), at(source, k), at(sink, k)};
        list.push_back(call);
        if (!stale) graph.addTerminalWeights(call.node, call.source, call.sink);
      }
    });
  }

  // source and sink broadcast against the grid, node by node in C order.
  void addGridTerminalWeights(const Vector<std::int64_t>& nodeids, const py::array& source,
                              const py::array& sink) {
    checkAdding();
    auto call = std::make_unique<grid::GridTerminals>();
    call->sides = gridSides(nodeids);
    call->source.strides = broadcastStrides(source, "source", call->sides, "");
    call->sink.strides = broadcastStrides(sink, "sink", call->sides, "");
    keepTerminalCapacities(call->source, source, "source");
    keepTerminalCapacities(call->sink, sink, "sink");
    call->nodes = gridNodes(nodeids);
    changed();
    guarded([&] {
      terminalBlocks.emplace_back();
      const grid::GridTerminals& terminals = *call;
      terminalBlocks.back().grid = std::move(call);
      if (stale) return;
      // The grid of the nodes add_grid_nodes made last, none of them in the
      // network yet: written whole with these weights, in one pass.
      const bool firstWeightsOfUnwritten =
          unwritten > 0 && terminals.nodes.ids.empty() &&
          terminals.nodes.first == graph.nodeCount() &&
          grid::elementCount(terminals.sides) == unwritten;
      if (firstWeightsOfUnwritten) {
        unwritten = 0;
        withoutGil("add_grid_terminal_weights()", [&] { addNodesWithTerminals(terminals); });
      } else {
        writeNodes();
        withoutGil("add_grid_terminal_weights()", [&] { addTerminalsToNetwork(terminals); });
      }
    });
  }

  // The edges of a grid from p to p + d for the offsets d of `structure`
  // (see forEachEdge in flow_graph_grid.h), or, for an (H, W) grid with
  // per-direction weights of shape (H, W, 2|4) and no structure, right,
  // down, down-right and down-left with weights[y, x, d].
  void addGridEdges(const Vector<std::int64_t>& nodeids, const py::array& weights,
                    const py::object& structure, bool symmetric) {
    checkAdding();
    auto call = std::make_unique<grid::GridEdges>();
    call->sides = gridSides(nodeids);
    call->symmetric = symmetric;
    const grid::Sides weightSides(weights.shape(), weights.shape() + weights.ndim());
    const bool perDirection = structure.is_none() && nodeids.ndim() == 2 &&
                              weights.ndim() == 3 && weightSides[0] == call->sides[0] &&
                              weightSides[1] == call->sides[1] &&
                              (weightSides[2] == 2 || weightSides[2] == 4);
    if (perDirection) {
      // As ebq.label reads its (H, W, 2|4) weights: every edge is made, the
      // weight is the edge's own.
      const std::int64_t layers = weightSides[2];
      static const grid::Sides kLayerSteps[4] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
      call->steps.assign(kLayerSteps, kLayerSteps + layers);
      call->factors.assign(static_cast<std::size_t>(layers), 1.0f);
      call->perOffset = 1;
      call->skipZero = false;
      call->weights.strides = {weightSides[1] * layers, layers};
    } else {
      readStructure(structure, *call);
      call->weights.strides = broadcastStrides(
          weights, "weights", call->sides,
          nodeids.ndim() == 2 ? " (or per-direction weights of shape (H, W, 2) or (H, W, 4) "
                                "with no structure)"
                              : "");
    }
    const grid::CapacityRange range = keepCapacities(call->weights, weights, "weights");
    const bool noZeroCapacity = checkProducts(*call, range);
    call->nodes = gridNodes(nodeids);
    // Where edges of capacity 0 may be left out, the walk that adds the
    // edges to the network counts them, with room made for every edge of the
    // grid; a walk of its own counts them first only for a call that might
    // pass the limit, or when the network is not walked now (it waits for a
    // rebuild).
    const std::int64_t most = grid::countEdges(*call, true);
    const bool countFirst =
        noZeroCapacity || most > kMostEdges - edgeTotal || stale || searched;
    call->edgeCount = countFirst ? grid::countEdges(*call, noZeroCapacity) : most;
    if (call->edgeCount > kMostEdges - edgeTotal)
      throw py::value_error("nodeids: the grid's " + std::to_string(call->edgeCount) +
                            " edges would take the graph past " + std::to_string(kMostEdges) +
                            " edges, the most a FlowGraph holds");
    changed();
    guarded([&] {
      EdgeBlock block;
      block.first = edgeTotal;
      block.grid = std::move(call);
      edgeBlocks.push_back(std::move(block));
      grid::GridEdges& edges = *edgeBlocks.back().grid;
      if (!stale) {
        writeNodes();
        const std::int64_t arcsBefore = graph.arcCount();
        graph.reserve(graph.nodeCount(), arcsBefore + 2 * edges.edgeCount);
        withoutGil("add_grid_edges()", [&] { addEdgesToNetwork(edges); });
        edges.edgeCount = (graph.arcCount() - arcsBefore) / 2;
      }
      edgeTotal += edges.edgeCount;
    });
  }
  double maxflow() {
    if (broken) throwBroken();
    refuseWhileSearching();
    if (stale) rebuild();
    guarded([&] { writeNodes(); });
    if (!solved) {
      graph.setInterruptCheck(isMainThread() ? SignalWatch::arrived : nullptr, &watch);
      busyWith = "maxflow()";
      searched = true;
      try {
        py::gil_scoped_release release;
        graph.maxflow();
        if (!graph.interrupted()) flow = cutCost();
      } catch (const Error& error) {
        busyWith = nullptr;
        broken = true;
        raiseEngineError(error.message);
      } catch (const std::bad_alloc&) {
        // Only the cost's array of sides: the network stays solved, and the
        // next call tries again.
        busyWith = nullptr;
        raiseEngineError(kNotEnoughMemory);
      }
      busyWith = nullptr;
      // Not solved: the next call goes on from the flow found so far.
      if (graph.interrupted()) watch.raiseIfStopped();
      solved = true;
      warnIfEveryCutInfinite(flow, "node");
    }
    return flow;
  }

  py::array_t<std::int32_t> segments() const {
    checkSolved("segments");
    py::array_t<std::int32_t> out(static_cast<py::ssize_t>(nodeTotal));
    std::int32_t* s = out.mutable_data();
    for (std::int32_t k = 0; k < nodeTotal; ++k) s[k] = graph.segmentOf(k);
    return out;
  }

  // True at the nodes of the grid that are on the sink side.
  py::array_t<bool> gridSegments(const Vector<std::int64_t>& nodeids) const {
    checkSolved("grid_segments");
    gridSides(nodeids);
    checkNodes(nodeids, "nodeids");
    py::array_t<bool> out(std::vector<py::ssize_t>(nodeids.shape(), nodeids.shape() + nodeids.ndim()));
    bool* s = out.mutable_data();
    const std::int64_t* id = nodeids.data();
    for (py::ssize_t k = 0; k < nodeids.size(); ++k)
      s[k] = graph.segmentOf(static_cast<std::int32_t>(id[k])) == 1;
    return out;
  }

  py::ssize_t nodeCount() const { return static_cast<py::ssize_t>(nodeTotal); }
  py::ssize_t edgeCount() const { return static_cast<py::ssize_t>(edgeTotal); }

 private:
  // An edge as given: its nodes (by number) and capacities.
  using EdgeRecord = FlowGraph::Edge;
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
  // maximum flow, exactly for integer capacities (sums below 2^53). A grid
  // call counts as its elements in C order, its edges in their order.
  double cutCost() const {
    std::vector<std::uint8_t> side(static_cast<std::size_t>(nodeTotal));
    for (std::int32_t k = 0; k < nodeTotal; ++k)
      side[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(graph.segmentOf(k));
    double cost = 0.0;
    const auto terminal = [&](std::int32_t node, float source, float sink) {
      cost += static_cast<double>(side[static_cast<std::size_t>(node)] != 0 ? source : sink);
    };
    for (const TerminalBlock& block : terminalBlocks) {
      if (block.grid) grid::forEachTerminal(*block.grid, terminal);
      for (const TerminalCall& call : block.list) terminal(call.node, call.source, call.sink);
    }
    // An edge within one side adds 0, which changes no sum; a select instead
    // of a branch keeps the loop fast on sides that alternate at random.
    const auto edge = [&](std::int32_t tail, std::int32_t head, float capacity, float reverse) {
      const std::uint8_t from = side[static_cast<std::size_t>(tail)];
      const std::uint8_t to = side[static_cast<std::size_t>(head)];
      const float paid = from == to ? 0.0f : from == 0 ? capacity : reverse;
      cost += static_cast<double>(paid);
    };
    for (const EdgeBlock& block : edgeBlocks) {
      if (block.grid) grid::forEachEdge(*block.grid, edge);
      for (const EdgeRecord& e : block.list) edge(e.from, e.to, e.capacity, e.reverseCapacity);
    }
    return cost;
  }

  // The edges as given, in blocks of consecutive edge numbers from `first`:
  // a list (add_edges, or a grid call once one of its edges was changed), or
  // one grid call, whose walk makes its edges.
  struct EdgeBlock {
    std::int64_t first = 0;
    std::vector<EdgeRecord> list;
    std::unique_ptr<grid::GridEdges> grid;
  };
  // The terminal weights as given, in the order of their calls.
  struct TerminalBlock {
    std::vector<TerminalCall> list;
    std::unique_ptr<grid::GridTerminals> grid;
  };

  // Most edges a FlowGraph holds (two arcs each).
  static constexpr std::int64_t kMostEdges = FlowGraph::maxArcs / 2;

  // count more nodes; returns the number of the first.
  std::int32_t appendNodes(py::ssize_t count) {
    checkAdding();
    changed();
    const std::int32_t first = nodeTotal;
    // While stale, the network is rebuilt before it is used.
    if (!stale)
      guarded([&] {
        writeNodes();
        graph.addNodes(static_cast<std::int32_t>(count));
      });
    nodeTotal += static_cast<std::int32_t>(count);
    return first;
  }

  // The list that add_edges extends: the last block, or a new one after a
  // grid call.
  std::vector<EdgeRecord>& edgeList() {
    if (edgeBlocks.empty() || edgeBlocks.back().grid) {
      edgeBlocks.emplace_back();
      edgeBlocks.back().first = edgeTotal;
    }
    return edgeBlocks.back().list;
  }

  // The block that holds edge `number`, listed edge by edge: a grid call's
  // block gets the records of its walk, in its order.
  EdgeBlock& listBlockOf(std::int64_t number) {
    const auto after = std::upper_bound(
        edgeBlocks.begin(), edgeBlocks.end(), number,
        [](std::int64_t n, const EdgeBlock& block) { return n < block.first; });
    EdgeBlock& block = *(after - 1);
    if (block.grid) {
      std::vector<EdgeRecord> list;
      list.reserve(static_cast<std::size_t>(block.grid->edgeCount));
      grid::forEachEdge(*block.grid, [&](std::int32_t from, std::int32_t to, float c, float r) {
        list.push_back({from, to, c, r});
      });
      block.list = std::move(list);
      block.grid.reset();
    }
    return block;
  }

  // The walk's edges go to the network in batches (FlowGraph::addEdges):
  // a batch stays in the processor's cache, and the network writes it
  // without a call per edge.
  void addEdgesToNetwork(const grid::GridEdges& edges) {
    constexpr std::size_t kBatch = 1024;
    FlowGraph::Edge batch[kBatch];
    std::size_t filled = 0;
    grid::forEachEdge(edges, [&](std::int32_t from, std::int32_t to, float c, float r) {
      batch[filled++] = FlowGraph::Edge{from, to, c, r};
      if (filled == kBatch) {
        graph.addEdges(batch, kBatch);
        filled = 0;
      }
    });
    graph.addEdges(batch, static_cast<std::int64_t>(filled));
  }
  // The nodes that add_grid_nodes counted but did not write, as plain nodes,
  // before anything else touches the network.
  void writeNodes() {
    if (unwritten == 0) return;
    graph.addNodes(unwritten);
    unwritten = 0;
  }
  // The grid's nodes written with its terminal weights (they are the
  // unwritten nodes, in order), in batches (FlowGraph::addNodes with
  // weights).
  void addNodesWithTerminals(const grid::GridTerminals& terminals) {
    constexpr std::int32_t kBatch = 1024;
    float source[kBatch], sink[kBatch];
    std::int32_t filled = 0;
    grid::forEachTerminal(terminals, [&](std::int32_t, float s, float t) {
      source[filled] = s;
      sink[filled] = t;
      if (++filled == kBatch) {
        graph.addNodes(kBatch, source, sink);
        filled = 0;
      }
    });
    graph.addNodes(filled, source, sink);
  }
  void addTerminalsToNetwork(const grid::GridTerminals& terminals) {
    grid::forEachTerminal(terminals, [&](std::int32_t node, float source, float sink) {
      graph.addTerminalWeights(node, source, sink);
    });
  }

  // Runs `work` with the GIL released; meanwhile every call on this graph
  // from another thread is refused (busyWith is read and written under the
  // GIL only: it is cleared after the GIL is back).
  template <class F>
  void withoutGil(const char* operation, F&& work) {
    struct Clear {
      const char*& busy;
      ~Clear() { busy = nullptr; }
    } clear{busyWith};
    busyWith = operation;
    py::gil_scoped_release release;
    work();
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
    unwritten = 0;
    guarded([&] {
      graph.reset();
      graph.reserve(nodeTotal, 2 * edgeTotal);
      graph.addNodes(nodeTotal);
      for (const EdgeBlock& block : edgeBlocks) {
        if (block.grid) addEdgesToNetwork(*block.grid);
        graph.addEdges(block.list.data(), static_cast<std::int64_t>(block.list.size()));
      }
      for (const TerminalBlock& block : terminalBlocks) {
        if (block.grid) addTerminalsToNetwork(*block.grid);
        for (const TerminalCall& call : block.list)
          graph.addTerminalWeights(call.node, call.source, call.sink);
      }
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
    if (busyWith != nullptr)
      throw py::value_error(std::string("FlowGraph: ") + busyWith +
                            " is running on another thread");
  }

  void checkSolved(const char* name) const {
    refuseWhileSearching();
    if (!solved)
      throw py::value_error(std::string(name) +
                            (stale ? ": the graph changed since maxflow(); call maxflow() again"
                                   : ": call maxflow() first"));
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
      if (v[k] < 0 || v[k] >= nodeTotal)
        throw py::value_error(std::string(name) + ": node " + std::to_string(v[k]) +
                              " does not exist (the graph has " + std::to_string(nodeTotal) +
                              " nodes)");
  }

  static std::string shapeText(const grid::Sides& sides) {
    std::string text = "(";
    for (std::size_t k = 0; k < sides.size(); ++k)
      text += (k > 0 ? ", " : "") + std::to_string(sides[k]);
    return text + (sides.size() == 1 ? ",)" : ")");
  }
  static grid::Sides sidesOf(const py::array& a) {
    return grid::Sides(a.shape(), a.shape() + a.ndim());
  }

  // The shape of a grid of node ids: one or more dimensions.
  static grid::Sides gridSides(const Vector<std::int64_t>& nodeids) {
    if (nodeids.ndim() == 0)
      throw py::value_error(
          "nodeids: expected an array of node ids of 1 or more dimensions, got a single id");
    return sidesOf(nodeids);
  }

  // The grid's node ids, checked: kept as the first when they count up by 1
  // in C order (as add_grid_nodes returns them), else copied.
  grid::NodeIds gridNodes(const Vector<std::int64_t>& nodeids) const {
    grid::NodeIds nodes;
    const std::int64_t* v = nodeids.data();
    const py::ssize_t n = nodeids.size();
    if (n == 0) return nodes;
    const bool consecutive = grid::countsUp(v, n);
    // Counting up, the first and the last decide whether all exist.
    if (!consecutive || v[0] < 0 || v[n - 1] >= nodeTotal) checkNodes(nodeids, "nodeids");
    nodes.first = static_cast<std::int32_t>(v[0]);
    if (!consecutive) nodes.ids.assign(v, v + n);
    return nodes;
  }

  // The values of a grid call as it keeps them, checked by `check` on the
  // way: the converted array itself when the argument had to be converted
  // (a new array that only this call holds, so nobody can change it), else
  // a copy in C order, written in the same pass that reads the caller's
  // array (with its strides) and checks it. Returns false when the check
  // refuses a value; out.data then points at the values in C order.
  template <class Check>
  static bool keepChecked(grid::GridValues& out, const py::array& values, Check& check) {
    out.size = values.size();
    const int flags = values.flags();
    const bool onlyOurs = Py_REFCNT(values.ptr()) == 1 &&
                          (flags & py::detail::npy_api::NPY_ARRAY_OWNDATA_) != 0 &&
                          (flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0;
    const auto* data = static_cast<const float*>(values.data());
    if (onlyOurs) {
      out.kept = std::shared_ptr<const void>(new py::array(values), [](const void* held) {
        py::gil_scoped_acquire gil;
        delete static_cast<const py::array*>(held);
      });
      out.data = data;
      check.add(data, out.size);
      return !check.refused();
    }
    grid::ValuesInPlace in;
    in.data = data;
    in.sides = sidesOf(values);
    for (py::ssize_t k = 0; k < values.ndim(); ++k)
      in.strides.push_back(values.strides(k) / static_cast<py::ssize_t>(sizeof(float)));
    try {
      // Not value-initialised: the pass below writes every element once.
      out.copy.reset(new float[static_cast<std::size_t>(std::max<py::ssize_t>(out.size, 1))]);
    } catch (const std::bad_alloc&) {
      raiseEngineError(kNotEnoughMemory);  // nothing changed yet
    }
    grid::copyChecked(in, out.copy.get(), check);
    out.data = out.copy.get();
    return !check.refused();
  }

  // The strides that read `values` at every node of a grid of `sides`;
  // refused when it does not broadcast. Only its shape is read, from the
  // array as the caller gave it (taken as a py::array, so that an array of
  // another layout is not converted, that is copied, on the way).
  static grid::Sides broadcastStrides(const py::array& values, const char* name,
                                      const grid::Sides& sides, const char* alternative) {
    grid::Sides strides;
    if (!grid::broadcastStrides(sidesOf(values), sides, strides))
      throw py::value_error(std::string(name) +
                            ": expected a scalar or an array that broadcasts against nodeids of "
                            "shape " + shapeText(sides) + alternative + ", got shape " +
                            shapeText(sidesOf(values)));
    return strides;
  }

  // The offsets of `structure` (3 along every axis of the grid; the centre
  // is not read) whose entry is not 0, in C order, with their entries; by
  // default the step +1 along every axis, the last axis first (as the
  // entries of the default structure come in C order).
  static void readStructure(const py::object& structure, grid::GridEdges& edges) {
    const std::size_t axes = edges.sides.size();
    if (structure.is_none()) {
      for (std::size_t k = axes; k-- > 0;) {
        grid::Sides step(axes, 0);
        step[k] = 1;
        edges.steps.push_back(step);
        edges.factors.push_back(1.0f);
      }
      return;
    }
    const Vector<float> s = capacities(structure, "structure");
    const grid::Sides sides = sidesOf(s);
    if (sides != grid::Sides(axes, 3))
      throw py::value_error("structure: expected an array of shape " +
                            shapeText(grid::Sides(axes, 3)) + " (3 along each dimension of "
                            "nodeids), got shape " + shapeText(sides));
    const py::ssize_t centre = s.size() / 2;
    for (py::ssize_t f = 0; f < s.size(); ++f) {
      if (f == centre) continue;
      grid::Sides step(axes, 0);
      for (py::ssize_t k = static_cast<py::ssize_t>(axes), rest = f; k-- > 0; rest /= 3)
        step[static_cast<std::size_t>(k)] = rest % 3 - 1;
      const float v = s.data()[f];
      if (!(std::isfinite(v) && v >= 0.0f)) {
        for (std::int64_t& d : step) ++d;
        throw py::value_error("structure: entries must be finite numbers, 0 or more; element " +
                              shapeText(step) + " is " +
                              py::str(py::float_(v)).cast<std::string>());
      }
      if (v == 0.0f) continue;
      edges.steps.push_back(step);
      edges.factors.push_back(v);
    }
  }

  // Refuses weights whose products with the structure's entries overflow
  // single precision; true when no product is 0 (so every edge is made).
  // Single-precision products are monotone in both factors, so the extremes
  // decide for all.
  static bool checkProducts(const grid::GridEdges& edges, const grid::CapacityRange& weights) {
    const float most = weights.most, least = weights.least;
    if (edges.factors.empty() || edges.weights.size == 0) return true;
    const auto [fewest, greatest] = std::minmax_element(edges.factors.begin(), edges.factors.end());
    if (!std::isfinite(most * *greatest))
      throw py::value_error("weights: weights * structure overflows single precision (largest "
                            "weight " + py::str(py::float_(most)).cast<std::string>() +
                            ", largest structure entry " +
                            py::str(py::float_(*greatest)).cast<std::string>() + ")");
    return least * *fewest > 0.0f;
  }

  // Terminal capacities: any number but NaN and -inf. +inf ties a node to
  // its terminal: the network keeps an infinite terminal residual, which no
  // push of a finite path uses up, so the node stays on that side. -inf
  // would make every cut through the node cost -inf, which no cut means.
  static void checkTerminalCapacities(const Vector<float>& values, const char* name) {
    if (grid::anyNaNOrMinusInfinity(values.data(), values.size()))
      refuseTerminalCapacities(values.data(), values.size(), name);
  }
  // The same for a grid call, whose values are kept (see keepChecked).
  static void keepTerminalCapacities(grid::GridValues& out, const py::array& values,
                                     const char* name) {
    grid::TerminalCheck check;
    if (!keepChecked(out, values, check)) refuseTerminalCapacities(out.data, out.size, name);
  }
  [[noreturn]] static void refuseTerminalCapacities(const float* v, py::ssize_t n,
                                                    const char* name) {
    py::ssize_t k = 0;
    while (k + 1 < n && !(std::isnan(v[k]) || v[k] == -std::numeric_limits<float>::infinity())) ++k;
    throw py::value_error(std::string(name) + ": capacities must not be NaN or -inf; element " +
                          std::to_string(k) + " is " +
                          py::str(py::float_(v[k])).cast<std::string>());
  }

  // Arc capacities: finite in single precision and 0 or more (a negative
  // one would make the flow's value meaningless).
  // Returns their range.
  static grid::CapacityRange checkCapacities(const Vector<float>& values, const char* name) {
    const grid::CapacityRange range = grid::capacityRange(values.data(), values.size());
    if (!range.valid) refuseCapacities(values.data(), values.size(), name);
    return range;
  }
  // The same for a grid call, whose values are kept (see keepChecked).
  static grid::CapacityRange keepCapacities(grid::GridValues& out, const py::array& values,
                                            const char* name) {
    grid::CapacityCheck check;
    if (!keepChecked(out, values, check)) refuseCapacities(out.data, out.size, name);
    return check.range();
  }
  [[noreturn]] static void refuseCapacities(const float* v, py::ssize_t n, const char* name) {
    py::ssize_t k = 0;
    while (k + 1 < n && std::isfinite(v[k]) && v[k] >= 0.0f) ++k;
    throw py::value_error(std::string(name) +
                          ": edge capacities must be finite numbers, 0 or more; element " +
                          std::to_string(k) + " is " + py::str(py::float_(v[k])).cast<std::string>());
  }

  FlowGraph graph;
  std::int32_t nodeTotal = 0;
  // The last nodes of add_grid_nodes, counted in nodeTotal with room made
  // in the network but no records yet: the network holds nodeTotal -
  // unwritten nodes. The grid call that gives them their first terminal
  // weights writes each record once, whole; any other use of the network
  // writes them as plain nodes first.
  std::int32_t unwritten = 0;
  // What was given, for a rebuild.
  std::vector<EdgeBlock> edgeBlocks;
  std::int64_t edgeTotal = 0;
  std::vector<TerminalBlock> terminalBlocks;
  double flow = 0.0;  // the cost of the reported cut, once solved
  bool solved = false;
  bool searched = false;  // a maxflow() has worked on the network
  bool stale = false;     // changed since: rebuild before the next maxflow()
  bool broken = false;
  const char* busyWith = nullptr;  // the call that runs without the GIL
  SignalWatch watch;  // Ctrl-C during maxflow(), which stops the search
};

}  // namespace

void warnIfEveryCutInfinite(double value, const char* element) {
  if (value != std::numeric_limits<double>::infinity()) return;
  const std::string message = std::string("maxflow(): a ") + element +
                              " has infinite capacity both from the source and to the sink, so "
                              "every cut costs inf";
  if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
}

void registerFlowGraph(py::module_& m) {
  py::class_<PyFlowGraph>(
      m, "FlowGraph",
      R"doc(A directed flow network with a source and a sink, and its maximum flow.

The flow is found by a two-tree augmenting-path search in float32 (every
capacity and residual is float32); maxflow() reports the cost of the cut it
finds, summed in float64 from the capacities as given.

Nodes are numbered 0, 1, ... in the order add_nodes and add_grid_nodes
create them, edges 0, 1, ... in the order add_edges and add_grid_edges add
them. Arguments that take node ids and capacities accept numpy arrays (or
scalars, which repeat); they are converted to int64 / float32 once, each
value rounded as numpy rounds it; a finite value beyond float32's range
(a magnitude of about 3.4028236e+38 or more, which numpy would turn into
inf) is refused with ValueError naming it and its element. Node
ids must be integers (a float array of ids raises TypeError, as numpy's
indices do). Edge capacities must be finite and 0 or more; terminal
capacities may be negative, or +inf to tie a node to its terminal.

Grids of any number of dimensions are built without a loop in Python:
add_grid_nodes returns an array of node ids of the grid's shape,
add_grid_edges links every node to its neighbours at the offsets of a
structure (by default the next node along every axis), and
add_grid_terminal_weights and grid_segments take and give arrays of that
shape, with numpy's broadcasting. They run in compiled code with the GIL
released.

The graph can be changed after maxflow() (nodes, edges and terminal weights
added, edge capacities replaced with set_edge_capacities) and solved again:
the next maxflow() then builds the network anew from everything given so
far and solves it from scratch, so its value and segments are exactly those
of a new FlowGraph given the same calls. To keep what it was given, the
graph holds besides the network 16 bytes per edge of add_edges, 12 bytes
per node and call of add_terminal_weights, and the arrays of every grid
call: a copy in C order of each float32 array given (of any layout), or
the float32 array that an argument of another type was converted to (no
second copy), and the node ids only when they do not count up as
add_grid_nodes returns them.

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
    does not exist, or a capacity that is negative, NaN, infinite or
    beyond float32's range.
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

A capacity of +inf ties the node to its terminal: the node then ends on
the source side (+inf from the source) or on the sink side (+inf to the
sink) of every minimum cut, and the flow stays that of the finite rest. A
node given +inf both ways, in one call or over several, makes every cut
cost inf: maxflow() then returns inf with a RuntimeWarning. Such a node
keeps no terminal capacity at all in the search (its finite amounts from
other calls included), so segments() reports every node, that one too,
where it lies for the graph without that node's terminal weights. -inf has
no meaning as a capacity and is refused, as NaN is, and so is a finite
value beyond float32's range (it would become +inf or -inf).

Parameters
----------
i : array_like of int
    The nodes.
source, sink : array_like of float
    The capacities from the source and to the sink: finite (negative
    too) or +inf.

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    For arrays of different lengths (a single value repeats), a node that
    does not exist, or a capacity that is NaN, -inf or beyond float32's
    range. Nothing is added then.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_nodes(2)
>>> g.add_terminal_weights(ids, 1.0, [2.0, 0.5])
>>> g.maxflow()
1.5

A node tied to the sink:

>>> h = ebq.FlowGraph()
>>> ids = h.add_nodes(2)
>>> h.add_terminal_weights(ids, [5, 0], [0, 1])
>>> h.add_edges([0], [1], [3], [0])
>>> h.maxflow(), h.segments().tolist()
(1.0, [0, 0])
>>> h.add_terminal_weights([1], 0, float("inf"))
>>> h.maxflow(), h.segments().tolist()
(3.0, [0, 1])
)doc")
      .def(
          "add_grid_nodes",
          [](PyFlowGraph& g, const py::object& shape) { return g.addGridNodes(gridShape(shape)); },
          py::arg("shape"),
          R"doc(Add the nodes of a grid of any number of dimensions.

The nodes are numbered on from num_nodes in C order (the last axis
fastest): the flat index of a node in the returned array is its number
minus the first.

Parameters
----------
shape : int or tuple of int
    The grid's sides, one or more, each 0 or more.

Returns
-------
numpy.ndarray
    The node ids, an int64 array of that shape.

Raises
------
TypeError
    For a shape that is not an integer or a sequence of integers.
ValueError
    For no side, a negative side, or more than 2147483647 nodes in all.
MemoryError
    When memory runs out; the graph can then only be discarded.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> g.add_grid_nodes((2, 3))
array([[0, 1, 2],
       [3, 4, 5]])
)doc")
      .def(
          "add_grid_edges",
          [](PyFlowGraph& g, const py::object& nodeids, const py::object& weights,
             const py::object& structure, bool symmetric) {
            const auto ids = nodeIds(nodeids, "nodeids");
            g.addGridEdges(ids, gridCapacities(weights, "weights"), structure, symmetric);
          },
          py::arg("nodeids"), py::arg("weights") = 1, py::arg("structure") = py::none(),
          py::arg("symmetric") = true,
          R"doc(Add the edges of a grid of any number of dimensions in one call.

For every node p of the grid and every offset d of ``structure`` whose
entry is not 0 (its centre is ignored), the edge from p to p + d, where
that node exists, gets the capacity ``weights[p] * structure[d]`` (a
float32 product), and its reverse arc from p + d to p the same capacity
(``symmetric=True``) or 0. An edge whose capacity is 0 both ways is not
added: it would carry no flow and change no cut. The edges are numbered
on from num_edges, node by node in C order and, at each node, offset by
offset in the C order of ``structure``. A structure with entries at both d
and -d adds two edges between each pair of such neighbours.

For an (H, W) grid, weights of shape (H, W, 2) or (H, W, 4) with no
structure are per-direction weights, as ebq.label takes them: the edges
(y, x)--(y, x+1) get ``weights[..., 0]``, (y, x)--(y+1, x)
``weights[..., 1]``, and with 4 layers (y, x)--(y+1, x+1)
``weights[..., 2]`` and (y, x)--(y+1, x-1) ``weights[..., 3]``. Then every
edge inside the grid is added, also those of weight 0, site by site in
row-major order and at each site in that order; weights that point outside
the grid are not read.

Parameters
----------
nodeids : array_like of int
    The node of every grid position, 1 or more dimensions (as
    add_grid_nodes returns them, or any nodes of this graph).
weights : array_like of float, optional
    A weight per node: a scalar (1 by default) or an array that broadcasts
    against nodeids, finite and 0 or more; or per-direction weights (see
    above).
structure : array_like of float, optional
    3 along every dimension of nodeids: the factor of every offset, finite
    and 0 or more (a boolean array will do). By default the step +1 along
    every axis, the last axis first: (y, x+1) and (y+1, x) on an image,
    (z, y, x+1), (z, y+1, x) and (z+1, y, x) on a volume.
symmetric : bool, optional
    Whether the reverse arcs get the capacities of their edges (True, the
    default) or 0.

Raises
------
TypeError
    For node ids that are not integers, or weights or a structure that are
    not real numbers.
ValueError
    For a single node id, a node that does not exist, weights that do not
    broadcast against nodeids, a structure that is not 3 along every
    dimension of nodeids, a weight or structure entry that is negative, NaN,
    infinite or beyond float32's range, products that overflow float32, or
    more than 1073741823 edges in all. Nothing is added then.
MemoryError
    When memory runs out; the graph can then only be discarded.

Examples
--------
>>> import numpy as np
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_grid_nodes((2, 2, 2))
>>> g.add_grid_edges(ids, 2.0)  # 6-connected: x+1, y+1, z+1
>>> g.num_edges
12
>>> g.add_grid_terminal_weights(ids, [[[9]], [[0]]], [[[0]], [[9]]])
>>> g.maxflow()  # the four edges between the planes z = 0 and z = 1
8.0
>>> g.grid_segments(ids)[:, 0, 0]
array([False,  True])

With per-direction weights of an image:

>>> h = ebq.FlowGraph()
>>> nodes = h.add_grid_nodes((2, 2))
>>> h.add_grid_edges(nodes, np.ones((2, 2, 2)))
>>> h.add_grid_terminal_weights(nodes, [[9, 0], [0, 0]], [[0, 0], [0, 9]])
>>> h.maxflow()
2.0
)doc")
      .def(
          "add_grid_terminal_weights",
          [](PyFlowGraph& g, const py::object& nodeids, const py::object& source,
             const py::object& sink) {
            const auto ids = nodeIds(nodeids, "nodeids");
            const auto fromSource = gridCapacities(source, "source");
            g.addGridTerminalWeights(ids, fromSource, gridCapacities(sink, "sink"));
          },
          py::arg("nodeids"), py::arg("source"), py::arg("sink"),
          R"doc(Add the terminal capacities of a grid of any number of dimensions.

Node by node in C order, as add_terminal_weights with the nodes of
``nodeids.ravel()`` would.

Parameters
----------
nodeids : array_like of int
    The node of every grid position, 1 or more dimensions.
source, sink : array_like of float
    The capacities from the source and to the sink: scalars or arrays that
    broadcast against nodeids, finite (negative too) or +inf, which ties
    a node to that terminal (see add_terminal_weights, also for a node
    tied to both).

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    For a single node id, arrays that do not broadcast against nodeids, a
    node that does not exist, or a capacity that is NaN, -inf or beyond
    float32's range. Nothing is added then.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> nodes = g.add_grid_nodes((1, 2))
>>> g.add_grid_terminal_weights(nodes, [[3, 1]], [[1, 3]])
>>> g.add_grid_terminal_weights(nodes, 1, 0)  # one more from the source each
>>> g.maxflow()
3.0
)doc")
      .def(
          "grid_segments",
          [](const PyFlowGraph& g, const py::object& nodeids) {
            return g.gridSegments(nodeIds(nodeids, "nodeids"));
          },
          py::arg("nodeids"),
          R"doc(The side of the minimum cut of every node of a grid, after maxflow().

Parameters
----------
nodeids : array_like of int
    Nodes of this graph, 1 or more dimensions.

Returns
-------
numpy.ndarray
    A boolean array of the shape of nodeids: True on the sink side (where
    segments() gives 1), False for the nodes reachable from the source in
    the residual network (the smallest source side of a minimum cut).

Raises
------
TypeError
    For node ids that are not integers.
ValueError
    Before maxflow() or after a change since, while maxflow() runs on
    another thread, for a single node id, or for a node that does not
    exist.

Examples
--------
>>> import ebq
>>> g = ebq.FlowGraph()
>>> ids = g.add_grid_nodes(3)
>>> g.add_grid_edges(ids, [5, 1, 0])
>>> g.add_grid_terminal_weights(ids, [2, 0, 0], [0, 0, 2])
>>> g.maxflow(), g.grid_segments(ids).tolist()
(1.0, [False, False, True])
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
    sink side pays its capacity, one back its reverse capacity); a grid
    call counts as its nodes in C order. This is the maximum flow's value
    (terminal weights that every cut pays included): exactly, for integer
    capacities. inf, with a RuntimeWarning, when a node has +inf capacity
    both from the source and to the sink.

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
    A node tied to both terminals has no terminal capacity in that network
    (see add_terminal_weights).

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
    does not exist, or a capacity that is negative, NaN, infinite or beyond
    float32's range.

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

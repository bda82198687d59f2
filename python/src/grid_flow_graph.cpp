// ebq.GridFlowGraph: the engine's grid max-flow (GridFlowGraph) on numpy
// arrays of the grid's shape, (H, W) or (D, H, W) in C order, so that the
// flat index of (z, y, x) is the engine's site x + y * W + z * W * H.
//
// Layers are the engine's, with one exception that keeps Python's grid
// convention (every layer's pair stored at its first site in (z, y, x) order,
// as ebq.label reads its weights): the anti-diagonal layer 3 of 8- and
// 26-connected grids is the pair (z, y, x)--(z, y+1, x-1) here, the engine's
// pair (x', y')--(x'+1, y'-1) of the site (x', y') = (x-1, y+1) with its two
// directions swapped.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bindings.h"
#include "ebq/grid_flow_graph.h"
#include "ebq/types.h"

namespace py = pybind11;

namespace ebq {
namespace python {
namespace {

using Array = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Validates Python arguments, hands them to the engine's grid as C-ordered float32 data, and turns
// the engine's failures into Python exceptions. The constructor builds the engine graph, the two
// setters fill it, maxflow() solves it and keeps the value, and segments() reads the cut
// afterwards. Four flags decide what a call may do: solved_ and interrupted_ close the setters,
// while broken_ and busy_ also close maxflow() and segments(). The setters check all their
// arguments before the engine call, so an argument refused by those checks leaves earlier
// capacities in place.
class PyGridFlowGraph {
 public:
  PyGridFlowGraph(const py::sequence& shape, py::object connectivity) {
    // A Python string is a sequence too, so it passes the signature; without this test it would be
    // reported by its length or its first character instead of as a string.
    if (py::isinstance<py::str>(shape))
      throw py::type_error("shape: expected a tuple of integers, got a string");
    if (shape.size() != 2 && shape.size() != 3)
      throw py::value_error("shape: expected (H, W) or (D, H, W), got " +
                            std::to_string(shape.size()) + " dimensions");
    for (const auto& side : shape) {
      // Read as 64 bits so that a side just above the 32-bit range still reaches the range check
      // and is reported with its value; one too large even for 64 bits fails the cast and becomes
      // the type error.
      long long n = 0;
      try {
        n = side.cast<long long>();
      } catch (const py::cast_error&) {
        throw py::type_error("shape: expected a tuple of integers");
      }
      // The upper bound is the largest int32, so the narrowing cast below loses nothing, and the
      // lower bound rules out grids without sites.
      if (n < 1 || n > 2147483647)
        throw py::value_error("shape: every side must be between 1 and 2147483647, got " +
                              std::to_string(n));
      dims_.push_back(static_cast<std::int32_t>(n));
    }
    volume_ = dims_.size() == 3;
    // None picks the smaller neighbourhood for the number of dimensions; an explicit value is
    // checked against that number next, so 6 is refused for (H, W) and 4 for (D, H, W).
    connectivity_ = connectivity.is_none() ? (volume_ ? 6 : 4) : connectivity.cast<int>();
    if (!volume_ && connectivity_ != 4 && connectivity_ != 8)
      throw py::value_error("connectivity: a 2-D grid is 4- or 8-connected, got " +
                            std::to_string(connectivity_));
    if (volume_ && connectivity_ != 6 && connectivity_ != 26)
      throw py::value_error("connectivity: a 3-D grid is 6- or 26-connected, got " +
                            std::to_string(connectivity_));
    // Counting from the end works for both ranks: (3, 4) gives h = 3, w = 4, and (2, 3, 4) gives
    // the same with depth dims_[0] = 2.
    const std::int32_t w = dims_.back(), h = dims_[dims_.size() - 2];
    // The product is taken in double because three sides near 2^31 multiply to about 2^93, beyond
    // any 64-bit integer. The cast on w makes the whole chain of multiplications floating point.
    if (static_cast<double>(w) * h * (volume_ ? dims_[0] : 1) >
        static_cast<double>(GridFlowGraph::maxSites))
      throw py::value_error("shape: the grid has more than " +
                            std::to_string(GridFlowGraph::maxSites) + " sites");
    engine([&] {
      // The engine takes its sides as width, height, depth, the reverse of the order in dims_.
      graph_ = volume_ ? std::make_unique<GridFlowGraph>(w, h, dims_[0], connectivity_)
                       : std::make_unique<GridFlowGraph>(w, h, connectivity_);
    });
  }

  void setTerminalWeights(const py::object& source, const py::object& sink) {
    checkChangeable();
    // These arrays must stay alive until the engine call returns, since the SiteValues made from
    // them may point straight into their memory.
    const Array sourceArray = singleArray(source, "source");
    const Array sinkArray = singleArray(sink, "sink");
    const SiteValues s = gridValues(sourceArray, "source", false);
    const SiteValues t = gridValues(sinkArray, "sink", false);
    const std::int64_t n = graph_->siteCount();
    // Two finite weights can still differ by more than float32 holds: 3e38 and -3e38 differ by
    // 6e38, past the limit of about 3.4e38. Sites with an infinite weight are skipped, as those
    // are ties and not sums. A scalar argument has been repeated to n entries by now, so both
    // pointers can be indexed for every site.
    for (std::int64_t i = 0; i < n; ++i)
      if (std::isfinite(s.data[i]) && std::isfinite(t.data[i]) && !std::isfinite(s.data[i] - t.data[i]))
        throw py::value_error("source, sink: their difference overflows at site " +
                              std::to_string(i));
    engine([&] { graph_->setTerminalWeights(s.data, t.data); });
  }

  void setEdges(int layer, const py::object& capacity, const py::object& reverse) {
    checkChangeable();
    const int layers = GridFlowGraph::layerCount(connectivity_);
    if (layer < 0 || layer >= layers)
      throw py::value_error("layer: a " + std::to_string(connectivity_) +
                            "-connected grid has layers 0 to " + std::to_string(layers - 1) +
                            ", got " + std::to_string(layer));
    const Array capacityArray = singleArray(capacity, "capacity");
    const SiteValues c = gridValues(capacityArray, "capacity", true);
    // The empty array is a placeholder when no reverse capacity is given; the next statement then
    // takes its values from c instead.
    const Array reverseArray = reverse.is_none() ? Array() : singleArray(reverse, "reverse_capacity");
    // Without a reverse array r borrows c's pointer, so both directions of each pair get the same
    // capacity without a second copy. That makes r valid only as long as c is.
    const SiteValues r = reverse.is_none() ? SiteValues{c.data, {}}
                                           : gridValues(reverseArray, "reverse_capacity", true);
    // No connectivity test is needed: 4- and 6-connected grids have 2 and 3 layers, so the range
    // check above has already refused layer 3 for them.
    if (layer == 3) {
      std::vector<float> ec, er;
      // The reordered copy is made outside engine() on purpose: a failed allocation here raises
      // MemoryError but leaves broken_ unset, whereas inside engine() it would condemn the graph.
      copying([&] { toEngineAntiDiagonal(c.data, r.data, ec, er); });
      engine([&] { graph_->setEdges(layer, ec.data(), er.data()); });
    } else {
      engine([&] { graph_->setEdges(layer, c.data, r.data); });
    }
  }

  // Ctrl-C stops the search between two of its steps (the engine asks about
  // every 16,384 steps) and raises KeyboardInterrupt; the graph then holds
  // the flow found so far, and the next call goes on from it.
  double maxflow() {
    checkUsable();
    // A solved graph skips the search and returns the stored value, so repeated calls are cheap
    // and do not repeat the warning.
    if (!solved_) {
      SignalWatch watch;
      // Python receives signals on its main thread, so on another thread the engine gets no check
      // at all and runs to the end.
      graph_->setInterruptCheck(isMainThread() ? SignalWatch::arrived : nullptr, &watch);
      // Set while the GIL is still held, so a second Python thread that gets in during the search
      // finds it in checkUsable() and is refused before it touches the graph.
      busy_ = true;
      double flow = 0.0;
      try {
        // The release lasts for the try block alone. Its destructor takes the GIL back before
        // either the handler or the code after the block runs, so the flags change and exceptions
        // are raised with the GIL held.
        py::gil_scoped_release release;
        flow = graph_->maxflow();
      } catch (const Error& error) {
        busy_ = false;
        // Any engine Error during the search makes the graph unusable, whereas engine() does so
        // just for memory exhaustion.
        broken_ = true;
        raiseEngineError(error.message);
      }
      busy_ = false;
      // The watch lives on this call's stack, so the engine must not keep its address for a later
      // search.
      graph_->setInterruptCheck(nullptr, nullptr);
      if (graph_->interrupted()) {
        // Recorded before raising, because the exception leaves the method here. solved_ is then
        // still false, so the next call searches again, while the setters and segments() refuse.
        interrupted_ = true;
        watch.raiseIfStopped();
      }
      interrupted_ = false;
      flow_ = flow;
      solved_ = true;
      // Comes after the result is stored: if the warning surfaces as an exception, the next call
      // still returns the value without a new search.
      warnIfEveryCutInfinite(flow_, "site");
    }
    return flow_;
  }

  py::array_t<bool> segments() const {
    checkUsable();
    // Tested before solved_, which is false after an interruption as well; the other order would
    // tell the user to call maxflow() first although they had.
    if (interrupted_)
      throw py::value_error("segments: maxflow() was interrupted; call it again to finish");
    if (!solved_) throw py::value_error("segments: call maxflow() first");
    std::vector<py::ssize_t> shape(dims_.begin(), dims_.end());
    // A new C-ordered array, so its flat position i is the engine's site i and the loop below
    // needs no coordinates.
    py::array_t<bool> out(shape);
    bool* s = out.mutable_data();
    const std::int64_t n = graph_->siteCount();
    // Segment 1 is the sink side and becomes True; every other answer becomes False, the source
    // side.
    for (std::int64_t i = 0; i < n; ++i) s[i] = graph_->segmentOf(static_cast<SiteIndex>(i)) == 1;
    return out;
  }

  py::tuple shape() const {
    py::tuple t(dims_.size());
    for (std::size_t k = 0; k < dims_.size(); ++k) t[k] = dims_[k];
    return t;
  }
  int connectivity() const { return connectivity_; }
  int layerCount() const { return GridFlowGraph::layerCount(connectivity_); }

 private:
  void checkUsable() const {
    if (broken_)
      throw py::value_error(
          "GridFlowGraph: an earlier call ran out of memory; this graph can only be discarded");
    if (busy_) throw py::value_error("GridFlowGraph: maxflow() is running on another thread");
  }
  // After an interrupted maxflow() too: the residuals then hold the flow
  // found so far.
  void checkChangeable() const {
    // Broken and busy are reported first, so the message about maxflow() is given just for a graph
    // that is otherwise usable.
    checkUsable();
    if (solved_ || interrupted_)
      throw py::value_error("GridFlowGraph: capacities cannot change after maxflow()");
  }

  // The argument as a C-ordered float32 array: numbers of any dtype that
  // numpy converts (a finite one beyond float32's range refused, see
  // singlePrecision), the caller's float32 array itself when it is one.
  static Array singleArray(const py::object& value, const char* name) {
    // A failed conversion gives an empty object instead of throwing, hence the test that follows.
    const py::array array = py::array::ensure(value);
    if (!array) {
      // Drops any Python error still pending from the conversion before a different one is raised.
      PyErr_Clear();
      throw py::type_error(std::string(name) + ": cannot be read as an array of numbers");
    }
    // The range test must come before the float32 conversion. numpy would turn a finite 1e39 into
    // inf, and as a terminal weight inf is legal and means a tie, so the mistake would pass
    // unnoticed.
    const Array single = Array::ensure(singlePrecision(array, name, "site"));
    if (!single) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + ": cannot be read as an array of numbers");
    }
    return single;
  }

  // Runs a copy of the caller's values made before the engine is called:
  // when memory runs out, nothing has changed yet, and the graph stays usable.
  template <class F>
  static void copying(F&& copy) {
    try {
      copy();
    } catch (const std::bad_alloc&) {
      raiseEngineError(kNotEnoughMemory);
    }
  }

  // Runs an engine call; its refusals and memory exhaustion become Python
  // errors (after exhaustion the graph is unusable).
  template <class F>
  void engine(F&& call) {
    try {
      call();
    } catch (const Error& error) {
      // A refusal that is not about memory is passed on as an error and leaves the graph usable.
      if (isOutOfMemory(error)) broken_ = true;
      raiseEngineError(error.message);
    } catch (const std::bad_alloc&) {
      // The call may have stopped halfway through its changes, so the graph is given up instead of
      // being used in an unknown state.
      broken_ = true;
      raiseEngineError(kNotEnoughMemory);
    }
  }

  // The values of an array of the grid's shape (or a scalar for every site),
  // in site order: the array itself (C-ordered float32, the caller's or its
  // conversion, which the engine reads without a copy), or the scalar
  // repeated. Edge capacities must be finite and >= 0, terminal weights
  // finite or +inf (a tie to that terminal; NaN and -inf mean no capacity).
  struct SiteValues {
    // Points either into the numpy array, with repeated empty, or into repeated's own buffer. In
    // the first case the array must outlive this struct; in the second a copy of the struct would
    // still point into the original's buffer.
    const float* data;
    std::vector<float> repeated;
  };
  // Checks shape and values, then returns a pointer to siteCount() floats in either case. The edge
  // flag selects the rule for capacities (true) or for terminal weights (false).
  SiteValues gridValues(const Array& a, const char* name, bool edge) const {
    const std::int64_t n = graph_->siteCount();
    // The rank is compared first and a mismatch ends the loop, so no axis is asked for that the
    // array does not have.
    bool same = a.ndim() == static_cast<py::ssize_t>(dims_.size());
    for (std::size_t k = 0; same && k < dims_.size(); ++k) same = a.shape(k) == dims_[k];
    // Any array with one element counts as a scalar, whatever its rank, so [[7]] fills a (4, 5)
    // grid. Nothing else is broadcast: a row of 5 values is refused for that grid.
    if (!same && a.size() != 1) {
      std::string expected = "(";
      for (std::size_t k = 0; k < dims_.size(); ++k)
        expected += (k ? ", " : "") + std::to_string(dims_[k]);
      throw py::value_error(std::string(name) + ": expected an array of shape " + expected +
                            ") or a scalar");
    }
    const float* d = a.data();
    // A scalar holds a single element, so just d[0] is checked, and a bad one is reported at site
    // 0.
    for (std::int64_t i = 0; i < (same ? n : 1); ++i) {
      const float x = d[i];
      // Both rules refuse NaN and -inf. They differ on +inf and negative values, which terminal
      // weights may have and edge capacities may not.
      const bool valid = edge ? std::isfinite(x) && x >= 0.0f
                              : !std::isnan(x) && x != -std::numeric_limits<float>::infinity();
      if (!valid)
        throw py::value_error(std::string(name) +
                              (edge ? ": capacities must be finite and non-negative"
                                    : ": terminal weights must not be NaN or -inf") +
                              ", got " + py::str(py::float_(x)).cast<std::string>() +
                              " at site " + std::to_string(i));
    }
    if (same) return SiteValues{d, {}};
    SiteValues values{nullptr, {}};
    // Runs under copying(), so running out of memory here leaves the graph usable.
    copying([&] { values.repeated.assign(static_cast<std::size_t>(n), d[0]); });
    values.data = values.repeated.data();
    // Returning moves the vector at most, and a moved vector keeps its buffer, so data stays valid
    // in the caller's struct.
    return values;
  }

  // Python's layer 3 (z, y, x)--(z, y+1, x-1) to the engine's layer 3
  // (x', y')--(x'+1, y'-1) at (x', y') = (x-1, y+1), directions swapped.
  void toEngineAntiDiagonal(const float* c, const float* r, std::vector<float>& ec,
                            std::vector<float>& er) const {
    // Widened to 64 bits so that the index products below are computed in that width.
    const std::int64_t w = dims_.back(), h = dims_[dims_.size() - 2];
    const std::int64_t d = volume_ ? dims_[0] : 1;
    // Zeros matter for the sites the loop never writes, row 0 and the last column of each plane,
    // which have no neighbour at (x'+1, y'-1).
    ec.assign(static_cast<std::size_t>(graph_->siteCount()), 0.0f);
    er.assign(ec.size(), 0.0f);
    // The last row and column 0 of the caller's arrays are skipped because their neighbour (y+1,
    // x-1) is outside the grid. With h = 1 or w = 1 nothing is copied and both outputs stay zero.
    for (std::int64_t z = 0; z < d; ++z)
      for (std::int64_t y = 0; y + 1 < h; ++y)
        for (std::int64_t x = 1; x < w; ++x) {
          // With w = 3, the pair of (y, x) = (0, 1) and (1, 0) is read at index 0 * 3 + 1 = 1 and
          // written at (0 + 1) * 3 + 1 - 1 = 3, the flat index of its other end.
          const std::int64_t python = (z * h + y) * w + x;
          const std::int64_t site = (z * h + y + 1) * w + x - 1;
          // Seen from the other end the directions trade places: what the caller gave as running
          // back to (y, x) now leaves the site where the pair is stored.
          ec[static_cast<std::size_t>(site)] = r[python];
          er[static_cast<std::size_t>(site)] = c[python];
        }
  }

  std::vector<std::int32_t> dims_;  // Python's order: (H, W) or (D, H, W)
  bool volume_ = false;
  int connectivity_ = 0;
  // Set by the constructor, which throws if it cannot build the graph, so the methods use it
  // without a null test.
  std::unique_ptr<GridFlowGraph> graph_;
  // Meaningful once solved_ is true.
  double flow_ = 0.0;
  // Never reset: once a search has finished, the capacities are fixed for the life of the object.
  bool solved_ = false;
  bool interrupted_ = false;  // the last maxflow() was stopped by Ctrl-C
  // Never cleared, so each later setter, maxflow() or segments() call raises.
  bool broken_ = false;
  // True while a search runs without the GIL; read and written with the GIL held, so a plain bool
  // is enough.
  bool busy_ = false;
};

}  // namespace

// Binds the class to its Python names. No method is registered with a guard that releases the GIL,
// so each is entered holding it, which the busy_ test relies on. An omitted reverse_capacity
// arrives in setEdges() as None and an omitted connectivity likewise in the constructor, where the
// defaults are worked out.
void registerGridFlowGraph(py::module_& m) {
  py::class_<PyGridFlowGraph>(m, "GridFlowGraph", R"doc(Max-flow / min-cut on a 2-D or 3-D grid with implicit arcs.

A source and a sink, one site per grid cell, and between neighbouring sites a
pair of opposite arcs with capacities of their own. Capacities are float32
(arrays of other dtypes are converted, each value rounded once as numpy
rounds it; a finite value beyond float32's range, which numpy would turn
into inf, is refused naming its site); the flow value is summed in double. Faster than a FlowGraph built with the
same grid, in about a third of its memory. Made as
``GridFlowGraph(shape, connectivity=None)``: shape (H, W) or (D, H, W), the
shape of every array passed later (C order, the last axis is x), and
connectivity 4 or 8 for a 2-D grid (default 4), 6 or 26 for a volume
(default 6).

Attributes
----------
shape : tuple of int
    The grid's shape.
connectivity : int
    4, 8, 6 or 26.
num_layers : int
    The layers of the connectivity: 2, 4, 3 or 13.

Notes
-----
Layers name the neighbour of each site (z, y, x) that a pair joins it to; the
pair is stored at (z, y, x), its ``capacity`` runs from (z, y, x) to the
neighbour, ``reverse_capacity`` back. Entries whose neighbour lies outside
the grid are not read.

- 4-connected: 0 (y, x+1), 1 (y+1, x); 8-connected also 2 (y+1, x+1) and
  3 (y+1, x-1).
- 6-connected: 0 (z, y, x+1), 1 (z, y+1, x), 2 (z+1, y, x).
- 26-connected: 0-3 as for 8-connected within a plane, 4 (z+1, y, x), then
  5 (z+1, y, x-1), 6 (z+1, y, x+1), 7 (z+1, y-1, x), 8 (z+1, y+1, x),
  9 (z+1, y-1, x-1), 10 (z+1, y-1, x+1), 11 (z+1, y+1, x-1),
  12 (z+1, y+1, x+1).

These are the layers of the C++ class ``ebq::GridFlowGraph`` with x, y, z
read from the last axis, except layer 3, which the C++ class stores at the
other end of the pair, (x-1, y+1), as (x, y)--(x+1, y-1).

Examples
--------
>>> import ebq
>>> g = ebq.GridFlowGraph((1, 2), 4)
>>> g.set_terminal_weights([[5, 0]], [[0, 3]])
>>> g.set_edges(0, [[2, 0]], [[0, 0]])
>>> g.maxflow()
2.0
>>> g.segments()  # True: sink side
array([[False,  True]])
)doc")
      .def(py::init<const py::sequence&, py::object>(), py::arg("shape"),
           py::arg("connectivity") = py::none(), R"doc(Make a grid without capacities.

Parameters
----------
shape : tuple of int
    (H, W) for a 2-D grid or (D, H, W) for a volume.
connectivity : int, optional
    4 or 8 for a 2-D grid (default 4), 6 or 26 for a volume (default 6).

Raises
------
ValueError
    A shape of another length, a side below 1, a connectivity the grid
    cannot have, or more sites than the limit.
TypeError
    A shape that is not a sequence of integers.
MemoryError
    When memory runs out.
)doc")
      .def("set_terminal_weights", &PyGridFlowGraph::setTerminalWeights, py::arg("source"),
           py::arg("sink"), R"doc(Set the terminal weights of every site, replacing earlier ones.

Parameters
----------
source, sink : array_like
    Arrays of the grid's shape (or scalars): the capacity from the source to
    each site and from each site to the sink. Finite (negative values are
    allowed: they shift the value every cut pays) or +inf.

A capacity of +inf ties the site to its terminal, as in FlowGraph: the
site then ends on the source side (+inf from the source) or on the sink
side (+inf to the sink), and the flow stays that of the finite rest. A
site given +inf both ways makes every cut cost inf: maxflow() then returns
inf with a RuntimeWarning.

Raises
------
ValueError
    A shape that is not the grid's, a value that is NaN or -inf, a finite
    value beyond float32's range (give inf for a tie), finite source and
    sink capacities whose difference overflows float32, or a graph on which
    maxflow() has run (also one it was interrupted on).
TypeError
    An argument that numpy cannot read as numbers.

Examples
--------
>>> import numpy as np
>>> import ebq
>>> g = ebq.GridFlowGraph((1, 3), 4)
>>> g.set_terminal_weights([[5, 0, 0]], [[0, 0, np.inf]])  # the third site tied to the sink
>>> g.set_edges(0, 2.0)
>>> g.maxflow(), g.segments().tolist()
(2.0, [[False, True, True]])
)doc")
      .def("set_edges", &PyGridFlowGraph::setEdges, py::arg("layer"), py::arg("capacity"),
           py::arg("reverse_capacity") = py::none(), R"doc(Set both capacities of every pair of one layer, replacing earlier ones.

Parameters
----------
layer : int
    The layer (see the class notes).
capacity : array_like
    Array of the grid's shape (or a scalar): capacity from each site to its
    neighbour in the layer. Finite and non-negative.
reverse_capacity : array_like, optional
    Capacity from the neighbour back to the site; default: ``capacity``.

Raises
------
ValueError
    A layer the connectivity does not have, a shape that is not the grid's,
    a negative or non-finite capacity, a finite one beyond float32's range,
    or a graph on which maxflow() has run (also one it was interrupted on).
TypeError
    An argument that numpy cannot read as numbers.
MemoryError
    When memory runs out for the copy that a scalar or layer 3 needs;
    nothing has changed then.
)doc")
      .def("maxflow", &PyGridFlowGraph::maxflow, R"doc(Compute a maximum flow (once; the GIL is released while it runs).

Ctrl-C stops the search (it is checked
between two steps of the search, about every 16,384 of them) and raises
KeyboardInterrupt. The graph then holds the flow found so far: its
capacities can no longer change, segments() refuses, and the next call
goes on from that flow to a maximum one, searching the network that is
left anew. It reports what an uninterrupted call reports: exactly the same
value and sides with integer capacities; with others a minimum cut whose
value may differ from the uninterrupted one's in the last bits. Ctrl-C is
watched for on the main thread only, where Python receives it.

Returns
-------
float
    The cost of the reported cut: what every cut pays plus the flow, summed
    in double; with integer capacities exactly the maximum flow value. inf,
    with a RuntimeWarning, when a site has +inf capacity both from the
    source and to the sink.

Raises
------
MemoryError
    Memory ran out; the graph can then only be discarded.
KeyboardInterrupt
    On Ctrl-C during the search; call maxflow() again to finish.
ValueError
    While maxflow() runs on another thread, or for a graph that ran out of
    memory.
)doc")
      .def("segments", &PyGridFlowGraph::segments, R"doc(Return the side of every site after maxflow().

Returns
-------
numpy.ndarray of bool
    The grid's shape; False for the sites reachable from the source in the
    final residual network (the smallest source side of a minimum cut),
    True for the sink side.

Raises
------
ValueError
    Before maxflow() has finished (also after an interrupted one).
)doc")
      .def_property_readonly("shape", &PyGridFlowGraph::shape, "The grid's shape.")
      .def_property_readonly("connectivity", &PyGridFlowGraph::connectivity, "4, 8, 6 or 26.")
      .def_property_readonly("num_layers", &PyGridFlowGraph::layerCount,
                             "Layers of the connectivity: 2, 4, 3 or 13.");
}

}  // namespace python
}  // namespace ebq

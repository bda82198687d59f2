"""ebq.GridFlowGraph against scipy.sparse.csgraph.maximum_flow on small
random integer grids of every connectivity, and its refusals."""

import itertools
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
import scipy.sparse as sparse
from scipy.sparse.csgraph import breadth_first_order, maximum_flow

import ebq

# The neighbour (dz, dy, dx) of every layer, as the class documents them.
LAYERS = {
    4: [(0, 0, 1), (0, 1, 0)],
    8: [(0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1)],
    6: [(0, 0, 1), (0, 1, 0), (1, 0, 0)],
    26: [(0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1), (1, 0, 0), (1, 0, -1), (1, 0, 1),
         (1, -1, 0), (1, 1, 0), (1, -1, -1), (1, -1, 1), (1, 1, -1), (1, 1, 1)],
}


def random_problem(rng, shape, connectivity):
    layers = len(LAYERS[connectivity])
    source = rng.integers(0, 30, shape) * (rng.random(shape) < 0.6)
    sink = rng.integers(0, 30, shape) * (rng.random(shape) < 0.6)
    caps = rng.integers(0, 12, (layers, 2) + shape) * (rng.random((layers, 2) + shape) < 0.9)
    return source.astype(np.float32), sink.astype(np.float32), caps.astype(np.float32)


def pairs(shape, connectivity):
    """(layer, site, neighbour) of every pair inside the grid, flat C-order indices."""
    grid = shape if len(shape) == 3 else (1,) + shape
    index = np.arange(np.prod(grid)).reshape(grid)
    for layer, (dz, dy, dx) in enumerate(LAYERS[connectivity]):
        for z, y, x in itertools.product(*(range(n) for n in grid)):
            q = (z + dz, y + dy, x + dx)
            if all(0 <= c < n for c, n in zip(q, grid)):
                yield layer, index[z, y, x], index[q]


def scipy_solution(shape, connectivity, source, sink, caps):
    """Flow value and the sites the source reaches in the final residual."""
    n = source.size
    s, t = n, n + 1
    cap = {}

    def add(u, v, c):
        if c > 0:
            cap[u, v] = cap.get((u, v), 0) + int(c)

    flat = caps.reshape(caps.shape[0], 2, -1)
    for i in range(n):
        add(s, i, source.flat[i])
        add(i, t, sink.flat[i])
    for layer, p, q in pairs(shape, connectivity):
        add(p, q, flat[layer, 0, p])
        add(q, p, flat[layer, 1, p])
    rows, cols = zip(*cap) if cap else ((), ())
    graph = sparse.csr_matrix((list(cap.values()), (rows, cols)), shape=(n + 2, n + 2), dtype=np.int32)
    result = maximum_flow(graph, s, t)
    flow = result.flow.toarray() if hasattr(result, "flow") else result.residual.toarray()
    residual = graph.toarray() - flow
    reached = breadth_first_order(sparse.csr_matrix(residual > 0), s, return_predecessors=False)
    on_source = np.zeros(n + 2, bool)
    on_source[reached] = True
    return result.flow_value, on_source[:n].reshape(shape)


def cut_cost(shape, connectivity, source, sink, caps, sink_side):
    side = sink_side.reshape(-1)
    cost = source.reshape(-1)[side].sum() + sink.reshape(-1)[~side].sum()
    flat = caps.reshape(caps.shape[0], 2, -1)
    for layer, p, q in pairs(shape, connectivity):
        if not side[p] and side[q]:
            cost += flat[layer, 0, p]
        if not side[q] and side[p]:
            cost += flat[layer, 1, p]
    return cost


@pytest.mark.parametrize(
    "shape, connectivity",
    [((7, 9), 4), ((1, 12), 4), ((12, 1), 4), ((8, 7), 8), ((1, 9), 8), ((9, 1), 8),
     ((4, 5, 6), 6), ((1, 1, 10), 6), ((10, 1, 1), 6), ((4, 4, 5), 26), ((6, 1, 1), 26),
     ((1, 1, 1), 26)],
)
def test_matches_scipy_on_random_integer_grids(shape, connectivity):
    rng = np.random.default_rng(sum(shape) * 100 + connectivity)
    for _ in range(4):
        source, sink, caps = random_problem(rng, shape, connectivity)
        g = ebq.GridFlowGraph(shape, connectivity)
        assert g.shape == shape and g.num_layers == len(LAYERS[connectivity])
        g.set_terminal_weights(source, sink)
        for layer in range(caps.shape[0]):
            g.set_edges(layer, caps[layer, 0], caps[layer, 1])
        value = g.maxflow()
        flow, on_source = scipy_solution(shape, connectivity, source, sink, caps)
        assert value == flow
        segments = g.segments()
        assert segments.dtype == bool and segments.shape == shape
        np.testing.assert_array_equal(segments, ~on_source)
        assert cut_cost(shape, connectivity, source, sink, caps, segments) == value


@pytest.mark.parametrize(
    "shape, connectivity", [((7, 9), 4), ((8, 7), 8), ((4, 5, 6), 6), ((4, 4, 5), 26), ((1, 1, 1), 26)]
)
def test_infinite_terminal_weights_tie_sites_to_their_side(shape, connectivity):
    """+inf terminal weights give the flow and the sides of scipy's exact
    maximum flow on the same integers with every +inf replaced by more than
    all finite capacities together: the tied sites are on their terminal's
    side."""
    rng = np.random.default_rng(sum(shape) * 10 + connectivity)
    for _ in range(3):
        source, sink, caps = random_problem(rng, shape, connectivity)
        tie = rng.choice(3, shape, p=[0.7, 0.15, 0.15])  # 1: to the source, 2: to the sink
        big = float(source.sum() + sink.sum() + caps.sum() + 1)
        g = ebq.GridFlowGraph(shape, connectivity)
        g.set_terminal_weights(np.where(tie == 1, np.inf, source), np.where(tie == 2, np.inf, sink))
        for layer in range(caps.shape[0]):
            g.set_edges(layer, caps[layer, 0], caps[layer, 1])
        flow, on_source = scipy_solution(shape, connectivity, np.where(tie == 1, big, source),
                                         np.where(tie == 2, big, sink), caps)
        assert g.maxflow() == flow
        segments = g.segments()
        np.testing.assert_array_equal(segments, ~on_source)
        assert not segments[tie == 1].any() and segments[tie == 2].all()


def test_a_site_tied_to_both_terminals_makes_every_cut_infinite():
    """The value is inf, with a warning; the tied site keeps no residual, so
    the sides are those of the grid without its terminal weights."""
    sides = []
    for tie in (np.inf, 0):
        g = ebq.GridFlowGraph((2, 3), 4)
        g.set_terminal_weights([[tie, 3, 0], [0, 0, 1]], [[tie, 0, 0], [0, 2, 0]])
        g.set_edges(0, 1.0)
        g.set_edges(1, [[1, 2, 1], [0, 0, 0]])
        if tie:
            with pytest.warns(RuntimeWarning, match="infinite capacity both from the source and to the sink"):
                assert g.maxflow() == np.inf
        else:
            assert g.maxflow() == 2.0  # all the sink takes
        sides.append(g.segments().tolist())
    assert sides[0] == sides[1]


def test_scalars_and_symmetric_default():
    g = ebq.GridFlowGraph((2, 3), 4)
    g.set_terminal_weights(np.array([[4, 0, 0], [0, 0, 0]]), np.array([[0, 0, 0], [0, 0, 4]]))
    g.set_edges(0, 1.0)  # both directions 1
    g.set_edges(1, 2.0, 0.0)
    # Two paths right along a row then down, or down then right: 1 + 1 + ...
    value = g.maxflow()
    h = ebq.GridFlowGraph((2, 3), 4)
    h.set_terminal_weights(np.array([[4, 0, 0], [0, 0, 0]]), np.array([[0, 0, 0], [0, 0, 4]]))
    h.set_edges(0, np.ones((2, 3)), np.ones((2, 3)))
    h.set_edges(1, np.full((2, 3), 2.0), np.zeros((2, 3)))
    assert value == h.maxflow() == 2.0
    np.testing.assert_array_equal(g.segments(), h.segments())


@pytest.mark.parametrize(
    "make, error, words",
    [
        (lambda: ebq.GridFlowGraph((3, 3), 6), ValueError, "connectivity"),
        (lambda: ebq.GridFlowGraph((3, 3, 3), 8), ValueError, "connectivity"),
        (lambda: ebq.GridFlowGraph((3,), 4), ValueError, "shape"),
        (lambda: ebq.GridFlowGraph((3, 0), 4), ValueError, "shape"),
        (lambda: ebq.GridFlowGraph("ab", 4), TypeError, "shape"),
        (lambda: ebq.GridFlowGraph((3, 2.5), 4), TypeError, "shape"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_edges(2, 1.0), ValueError, "layer"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_edges(0, -np.ones((3, 3))), ValueError, "capacity"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_edges(0, 1.0, np.full((3, 3), np.nan)), ValueError,
         "reverse_capacity"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_edges(0, np.ones((3, 4))), ValueError,
         r"capacity: expected an array of shape \(3, 3\)"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_terminal_weights(-np.inf, 0), ValueError,
         "source: terminal weights must not be NaN or -inf, got -inf at site 0"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_terminal_weights(0, np.full((3, 3), np.nan)), ValueError,
         "sink: terminal weights must not be NaN or -inf, got nan"),
        (lambda: ebq.GridFlowGraph((1, 2)).set_terminal_weights([[0, 3e38]], [[0, -3e38]]), ValueError,
         "source, sink: their difference overflows at site 1"),
        (lambda: ebq.GridFlowGraph((3, 3)).set_terminal_weights(0, np.ones(9)), ValueError, "sink"),
        # Finite values that float32 cannot hold are refused, not made infinite.
        (lambda: ebq.GridFlowGraph((2, 2)).set_terminal_weights([[0, 1], [1e39, 0]], 0), ValueError,
         r"source: 1e\+39 at site 2 is beyond float32's range"),
        (lambda: ebq.GridFlowGraph((2, 2)).set_terminal_weights(0, -1e39), ValueError,
         r"sink: -1e\+39 at site 0 is beyond float32's range"),
        (lambda: ebq.GridFlowGraph((1, 3), 8).set_edges(3, [[0, 1, 4 * 10**38]]), ValueError,
         r"capacity: 4e\+38 at site 2 is beyond float32's range \(finite magnitudes up to 3.4028235e\+38\)"),
        (lambda: ebq.GridFlowGraph((1, 3)).set_edges(0, 1, np.array([[0, 1e300, 0]], np.longdouble) ** 2),
         ValueError, r"reverse_capacity: 1\.0*\d*e\+600 at site 1 is beyond float32's range"),
        (lambda: ebq.GridFlowGraph((1, 2)).set_edges(0, "one"), TypeError,
         "capacity: cannot be read as an array of numbers"),
        (lambda: ebq.GridFlowGraph((3, 3)).segments(), ValueError, "maxflow"),
    ],
)
def test_refusals_name_the_argument(make, error, words):
    with pytest.raises(error, match=words):
        make()


def test_nothing_changes_after_maxflow():
    g = ebq.GridFlowGraph((2, 2, 2), 26)
    g.set_terminal_weights(1.0, 0.0)
    g.maxflow()
    with pytest.raises(ValueError, match="after maxflow"):
        g.set_edges(0, 1.0)


def test_arrays_of_other_dtypes_give_the_bits_of_their_float32_values():
    """float64 (also at the edge of float32's range: 3.4028235e38 rounds to
    its largest finite value), long double, integers and Python lists are
    rounded once as numpy rounds them, without a warning; +inf keeps its
    meaning, a tie."""
    rng = np.random.default_rng(21)
    shape = (9, 11)
    source = rng.random(shape) * 30
    sink = rng.random(shape) * 30
    sink[2, 3] = np.inf
    sink[4, 4] = 3.4028235e38  # rounds to the largest float32
    caps = rng.random((4, 2) + shape) * 10

    def solve(convert):
        g = ebq.GridFlowGraph(shape, 8)
        g.set_terminal_weights(convert(source), convert(sink))
        for layer in range(4):
            g.set_edges(layer, convert(caps[layer, 0]), convert(caps[layer, 1]))
        return g.maxflow(), g.segments()

    value, sides = solve(lambda a: a.astype(np.float32))
    assert np.isfinite(value) and sides[2, 3] and sides[4, 4]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for convert in (lambda a: a, lambda a: a.astype(np.longdouble), lambda a: a.tolist()):
            other_value, other_sides = solve(convert)
            assert other_value == value
            np.testing.assert_array_equal(other_sides, sides)
    integers = rng.integers(0, 2**31, shape)
    g = ebq.GridFlowGraph(shape)
    g.set_terminal_weights(integers, integers[::-1])
    h = ebq.GridFlowGraph(shape)
    h.set_terminal_weights(integers.astype(np.float32), integers[::-1].astype(np.float32))
    assert g.maxflow() == h.maxflow()


def test_memory_exhaustion_in_a_copy_is_the_engines_memory_error():
    """The copies made before the engine is called (layer 3 rearranged, a
    scalar repeated over the grid: 16 MB each here) fail, in a child whose
    address space is limited just above what it holds, with the engine's
    memory error; nothing changed, so the graph works once memory is back."""
    child = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import resource
        import numpy as np
        import ebq
        shape = (2000, 2000)
        g = ebq.GridFlowGraph(shape, 8)
        ones = np.ones(shape, np.float32)
        g.set_terminal_weights(0, 0)
        sink = np.zeros(shape, np.float32)
        sink[-1, 0] = 5
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, ((vm + 8 * 1024) * 1024, hard))
        for call in (lambda: g.set_edges(3, ones), lambda: g.set_edges(0, 1.0),
                     lambda: g.set_terminal_weights(1.0, sink)):
            try:
                call()
                print("no error")
            except MemoryError as error:
                print("MemoryError:", error)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        g.set_edges(3, ones)
        g.set_edges(0, 1.0)
        g.set_terminal_weights([[1.0] + [0.0] * 1999] + [[0.0] * 2000] * 1999, sink)
        print("value", g.maxflow())
    """)], capture_output=True, text=True, timeout=300,
        env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["MemoryError: Not enough memory"] * 3 + ["value 1.0"]

"""ebq.GridFlowGraph against scipy.sparse.csgraph.maximum_flow on small
random integer grids of every connectivity, and its refusals."""

import itertools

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

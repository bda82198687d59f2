"""ebq.FlowGraph against scipy.sparse.csgraph.maximum_flow, and its cut."""

import numpy as np
import pytest
import scipy.sparse as sparse
from scipy.sparse.csgraph import breadth_first_order, maximum_flow

import ebq
from conftest import REPO


def network(n, source_caps, sink_caps, tails, heads, caps, reverse_caps):
    """The same network as an integer capacity matrix, terminals as nodes n
    and n + 1 (parallel arcs add up)."""
    s, t = n, n + 1
    idx = np.arange(n)
    rows = np.concatenate([np.full(n, s), idx, tails, heads])
    cols = np.concatenate([idx, np.full(n, t), heads, tails])
    vals = np.concatenate([source_caps, sink_caps, caps, reverse_caps]).astype(np.int32)
    keep = vals > 0
    return sparse.csr_matrix((vals[keep], (rows[keep], cols[keep])), shape=(n + 2, n + 2))


def scipy_flow(n, *capacities):
    """Max-flow value of the same network."""
    return maximum_flow(network(n, *capacities), n, n + 1).flow_value


def scipy_sink_side(n, *capacities):
    """Max-flow value and, per node, whether it is on the sink side of the
    minimum cut with the smallest source side: not reachable from the source
    in the residual network of scipy's maximum flow."""
    graph = network(n, *capacities)
    result = maximum_flow(graph, n, n + 1)
    residual = (graph - result.flow).tocsr()
    residual.data = (residual.data > 0).astype(np.int8)
    residual.eliminate_zeros()
    reached = np.zeros(n + 2, bool)
    reached[breadth_first_order(residual, n, directed=True, return_predecessors=False)] = True
    return result.flow_value, ~reached[:n]


def cut_value(segments, source_caps, sink_caps, tails, heads, caps, reverse_caps):
    """Capacity of the cut that `segments` describes (0 = source side)."""
    on_source = segments == 0
    terminal = sink_caps[on_source].sum() + source_caps[~on_source].sum()
    forward = caps[on_source[tails] & ~on_source[heads]].sum()
    backward = reverse_caps[on_source[heads] & ~on_source[tails]].sum()
    return terminal + forward + backward


def grid_network(h, w, weights):
    """Tails, heads and integer capacities of the edges that add_grid_edges
    makes of (H, W, 2) weights (right, then down)."""
    s = np.arange(h * w).reshape(h, w)
    tails = np.concatenate([s[:, :-1].ravel(), s[:-1, :].ravel()])
    heads = np.concatenate([s[:, 1:].ravel(), s[1:, :].ravel()])
    caps = np.concatenate([weights[:, :-1, 0].ravel(), weights[:-1, :, 1].ravel()]).astype(np.int64)
    return tails, heads, caps


def expect_errors(error, cases):
    """Every call of the (call, message) cases raises `error` with the message in it."""
    for call, message in cases:
        with pytest.raises(error) as caught:
            call()
        assert message in str(caught.value)


def build(n, source_caps, sink_caps, tails, heads, caps, reverse_caps):
    g = ebq.FlowGraph()
    ids = g.add_nodes(n)
    assert ids.tolist() == list(range(n)) and g.num_nodes == n
    g.add_terminal_weights(ids, source_caps, sink_caps)
    g.add_edges(tails, heads, caps, reverse_caps)
    return g


@pytest.mark.parametrize("seed", range(12))
def test_random_integer_graphs_match_scipy(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 200))
    m = int(rng.integers(0, 6 * n))
    tails, heads = rng.integers(0, n, m), rng.integers(0, n, m)
    keep = tails != heads
    tails, heads = tails[keep], heads[keep]
    caps, reverse_caps = rng.integers(0, 20, tails.size), rng.integers(0, 20, tails.size)
    source_caps, sink_caps = rng.integers(0, 30, n), rng.integers(0, 30, n)
    g = build(n, source_caps, sink_caps, tails, heads, caps, reverse_caps)
    flow = g.maxflow()
    assert flow == scipy_flow(n, source_caps, sink_caps, tails, heads, caps, reverse_caps)
    assert cut_value(g.segments(), source_caps, sink_caps, tails, heads, caps, reverse_caps) == flow


def solve_grid_against_scipy(source_caps, sink_caps, weights):
    """Solves an (H, W) grid with integer capacities through add_grid_*;
    checks the value against scipy and the cost of the reported cut;
    returns the value and the segments."""
    h, w = source_caps.shape
    g = ebq.FlowGraph()
    nodes = g.add_nodes(h * w).reshape(h, w)
    g.add_grid_terminal_weights(nodes, source_caps, sink_caps)
    g.add_grid_edges(nodes, weights)
    flow = g.maxflow()
    tails, heads, caps = grid_network(h, w, weights)
    source_caps, sink_caps = source_caps.ravel(), sink_caps.ravel()
    assert flow == scipy_flow(h * w, source_caps, sink_caps, tails, heads, caps, caps)
    segments = g.segments()
    assert cut_value(segments, source_caps, sink_caps, tails, heads, caps, caps) == flow
    return flow, segments


def test_photo_grid_matches_scipy():
    from PIL import Image
    with Image.open(REPO / "examples" / "data" / "smarties.png") as image:
        grey = np.asarray(image.convert("L").resize((160, 120)), np.float64) / 255
    h, w = grey.shape
    low, high = np.percentile(grey, 25), np.percentile(grey, 75)
    source_caps = np.rint(100 * np.abs(grey - high)).astype(np.int64)  # cost of the "low" side
    sink_caps = np.rint(100 * np.abs(grey - low)).astype(np.int64)
    weights = np.zeros((h, w, 2))
    weights[:, :-1, 0] = np.rint(30 * np.exp(-np.diff(grey, axis=1) ** 2 / 0.02))
    weights[:-1, :, 1] = np.rint(30 * np.exp(-np.diff(grey, axis=0) ** 2 / 0.02))
    _, segments = solve_grid_against_scipy(source_caps, sink_caps, weights)
    assert 0 < segments.sum() < h * w


def test_integer_flows_at_four_megapixels_are_exact():
    # Flows of tens of millions, beyond the integers float32 holds: the
    # value is the cut's cost summed in float64, exactly the maximum flow.
    rng = np.random.default_rng(3)
    h = w = 2000
    side = rng.random((h, w)) < 0.5
    source_caps = np.where(side, rng.integers(1, 100, (h, w)), 0)
    sink_caps = np.where(~side, rng.integers(1, 100, (h, w)), 0)
    flow, _ = solve_grid_against_scipy(source_caps, sink_caps, rng.integers(0, 20, (h, w, 2)))
    assert flow > 2**24 and flow % 2 == 1  # not a float32 value


def test_the_value_is_the_cut_cost_summed_in_a_fixed_order():
    # Fractional capacities, negative terminal weights and repeated calls:
    # the terminal weights of every call in call order (a sink-side node
    # pays its source weight, a source-side node its sink weight), then the
    # edges in their order, each float32 widened and summed in float64.
    rng = np.random.default_rng(8)
    n, m = 300, 1500
    tails, heads = rng.integers(0, n, m), rng.integers(0, n, m)
    caps = rng.random(m, dtype=np.float32) * 3
    reverse = rng.random(m, dtype=np.float32) * 3
    calls = [(rng.permutation(n)[:200], (rng.random(200, dtype=np.float32) - 0.3) * 5,
              (rng.random(200, dtype=np.float32) - 0.3) * 5) for _ in range(3)]
    g = ebq.FlowGraph()
    g.add_nodes(n)
    for nodes, source, sink in calls:
        g.add_terminal_weights(nodes, source, sink)
    g.add_edges(tails, heads, caps, reverse)
    flow = g.maxflow()
    on_sink = g.segments() == 1
    terms = [np.where(on_sink[nodes], source, sink) for nodes, source, sink in calls]
    terms.append(np.where(~on_sink[tails] & on_sink[heads], caps,
                          np.where(on_sink[tails] & ~on_sink[heads], reverse, 0)))
    # Terms of edges within one side are zeros, which change no sum.
    expected = np.add.accumulate(np.concatenate(terms).astype(np.float64))[-1]
    assert np.float64(flow).tobytes() == expected.tobytes()


def test_eight_connected_grid_edges():
    # Three nodes in an L: the diagonals carry their own weights.
    g = ebq.FlowGraph()
    nodes = g.add_nodes(4).reshape(2, 2)
    weights = np.zeros((2, 2, 4), np.float32)
    weights[0, 0] = [0, 0, 5, 0]  # (0, 0)--(1, 1)
    weights[0, 1] = [0, 0, 0, 7]  # (0, 1)--(1, 0)
    g.add_grid_edges(nodes, weights)
    g.add_grid_terminal_weights(nodes, np.array([[9, 9], [0, 0]]), np.array([[0, 0], [9, 9]]))
    assert g.maxflow() == 12
    assert g.segments().tolist() == [0, 0, 1, 1]


def test_flow_graph_refusals():
    g = ebq.FlowGraph()
    g.add_nodes(3)
    cases = [
        (lambda: g.add_nodes(-1), "n: must be 0 or more"),
        (lambda: g.add_edges([0], [3], [1], [1]), "j: node 3 does not exist"),
        (lambda: g.add_edges([0, 1], [1, 2, 0], 1, 1), "j: length 3 differs"),
        (lambda: g.add_edges([0], [1], [np.nan], [1]), "capacity: edge capacities must be finite numbers, 0 or more"),
        # A negative or infinite arc capacity would make the flow's value meaningless.
        (lambda: g.add_edges([0, 1], [1, 2], [1, -1], [1]),
         "capacity: edge capacities must be finite numbers, 0 or more; element 1 is -1.0"),
        (lambda: g.add_edges([0], [1], [1], [np.inf]), "reverse_capacity: edge capacities must be finite"),
        # A finite capacity beyond float32 is refused as it is, not as inf.
        (lambda: g.add_edges([0, 1], [1, 2], [1, 1e39], [1]),
         "capacity: 1e+39 at element 1 is beyond float32's range (finite magnitudes up to 3.4028235e+38)"),
        (lambda: g.add_terminal_weights([0], [1e39], [1]), "source: 1e+39 at element 0 is beyond float32's range"),
        (lambda: g.add_grid_edges([[0, 1, 2]], -np.ones((1, 3, 2))), "weights: edge capacities must be finite"),
        (lambda: g.set_edge_capacities([0], [1], [1]), "edges: edge 0 does not exist (the graph has 0 edges)"),
        (lambda: g.add_terminal_weights([0], [np.nan], [1]), "source: capacities must not be NaN"),
        (lambda: g.add_terminal_weights([-1], 1, 1), "i: node -1 does not exist"),
        (lambda: g.segments(), "segments: call maxflow() first"),
        (lambda: g.add_grid_edges(np.zeros(3, int), np.zeros((3, 1, 2))),
         "weights: expected a scalar or an array that broadcasts against nodeids of shape (3,)"),
        (lambda: g.add_grid_edges(np.zeros((1, 3), int), np.zeros((1, 3, 3))), "weights: expected"),
    ]
    expect_errors(ValueError, cases)
    type_errors = [
        # Floats are no node ids or counts, whole ones neither: numpy refuses them as indices.
        (lambda: g.add_nodes(2.0), "n: expected an integer, got float"),
        (lambda: g.add_nodes(np.float64(2)), "n: expected an integer, got float64"),
        (lambda: g.add_edges([0.0], [1.7], [1], [1]), "i: expected integer node ids, got an array of dtype float64"),
        (lambda: g.add_edges([0], [True], [1], [1]), "j: expected integer node ids, got an array of dtype bool"),
        (lambda: g.add_terminal_weights([2**70], 1, 1), "i: expected integer node ids, got an array of dtype object"),
        (lambda: g.add_grid_edges(np.zeros((1, 3)), np.ones((1, 3, 2))), "nodeids: expected integer node ids"),
        (lambda: g.add_edges(["a"], [1], [1], [1]), "i: expected integer node ids"),
        (lambda: g.add_edges([0], [1], ["x"], [1]), "capacity: expected real numbers, got an array of dtype <U1"),
        (lambda: g.add_grid_terminal_weights([[0, 1]], [[1, 1]], [[1j, 1]]), "sink: expected real numbers"),
        (lambda: g.add_edges([[0], [1, 2]], [1], [1], [1]), "i: cannot be read as an array of numbers"),
        (lambda: g.set_edge_capacities([0.0], [1], [1]), "edges: expected integer edge numbers, got an array of dtype float64"),
    ]
    expect_errors(TypeError, type_errors)
    with pytest.raises(ValueError, match=r"n: must be 0 or more, got -1180591620717411303424$"):
        g.add_nodes(-2**70)
    with pytest.raises(ValueError, match="n: a FlowGraph holds at most"):
        g.add_nodes(np.uint64(2**63))
    g.add_nodes(np.int8(0))
    g.add_terminal_weights([0, 2], [4, 0], [0, 4])
    g.add_edges([0], [2], [3], [0])
    assert g.maxflow() == 3 and g.maxflow() == 3
    # A refused change leaves the solved graph as it was.
    with pytest.raises(ValueError):
        g.add_edges([0], [1], [-1], [0])
    assert g.segments().tolist() == [0, 1, 1] and g.num_edges == 1
    g.add_nodes(1)
    with pytest.raises(ValueError, match=r"segments: the graph changed since maxflow\(\); call maxflow\(\) again"):
        g.segments()


def random_network(rng, n, m):
    """Integer terminal and edge capacities of a random network."""
    return (rng.integers(0, 20, n), rng.integers(0, 20, n), rng.integers(0, n, m),
            rng.integers(0, n, m), rng.integers(0, 10, m), rng.integers(0, 10, m))


@pytest.mark.parametrize("seed", range(6))
def test_a_solved_graph_changed_and_solved_again_equals_a_new_graph(seed):
    """maxflow() after changes: the value and cut of a new graph given the
    same calls, bit for bit, and the maximum flow of the changed network."""
    rng = np.random.default_rng(100 + seed)
    n, m = 40, 160
    source, sink, tails, heads, caps, reverse = random_network(rng, n, m)
    g = build(n, source, sink, tails, heads, caps, reverse)
    first = g.maxflow()
    assert first == scipy_flow(n, source, sink, tails, heads, caps, reverse)
    # New capacities for some edges, more terminal weight, a new node with edges.
    changed = rng.choice(m, 30, replace=False)
    original = (caps, reverse)
    caps, reverse = caps.copy(), reverse.copy()
    caps[changed], reverse[changed] = rng.integers(0, 10, 30), rng.integers(0, 10, 30)
    more_source = rng.integers(0, 5, n)
    calls = [
        lambda h: h.set_edge_capacities(changed, caps[changed], reverse[changed]),
        lambda h: h.add_terminal_weights(np.arange(n), more_source, 0),
        lambda h: h.add_nodes(1),
        lambda h: h.add_edges([n, n], [0, 1], [7, 2], [0, 3]),
        lambda h: h.add_terminal_weights([n], [0], [9]),
    ]
    for call in calls:
        call(g)
    again = g.maxflow()
    # The same calls on a graph never solved (capacities set before its
    # first search).
    fresh = build(n, source, sink, tails, heads, *original)
    for call in calls:
        call(fresh)
    assert np.float64(again).tobytes() == np.float64(fresh.maxflow()).tobytes()
    np.testing.assert_array_equal(g.segments(), fresh.segments())
    assert (g.num_nodes, g.num_edges) == (n + 1, m + 2)
    all_tails, all_heads = np.append(tails, [n, n]), np.append(heads, [0, 1])
    all_caps, all_reverse = np.append(caps, [7, 2]), np.append(reverse, [0, 3])
    all_source, all_sink = np.append(source + more_source, 0), np.append(sink, 9)
    assert again == scipy_flow(n + 1, all_source, all_sink, all_tails, all_heads, all_caps, all_reverse)
    assert again == cut_value(g.segments(), all_source, all_sink, all_tails, all_heads, all_caps,
                              all_reverse)


def forward_structure(ndim):
    """add_grid_edges' default: 1 at the step +1 along every axis."""
    s = np.zeros((3,) * ndim, np.float32)
    for axis in range(ndim):
        index = [1] * ndim
        index[axis] = 2
        s[tuple(index)] = 1
    return s


def grid_edge_list(ids, weights, structure, symmetric):
    """The edges add_grid_edges makes, in its order (node by node in C order,
    at each node the offsets in the C order of the structure), each with the
    float32 capacity weights[p] * structure[d]; those of capacity 0 left out."""
    ids = np.asarray(ids)
    shape = ids.shape
    w = np.broadcast_to(np.asarray(weights, np.float32), shape)
    s = np.asarray(structure, np.float32)
    flat = np.arange(ids.size).reshape(shape)
    offsets = [np.array(np.unravel_index(f, s.shape)) - 1 for f in range(s.size)
               if f != s.size // 2 and s.flat[f] != 0]
    keys, tails, heads, caps = [], [], [], []
    for j, d in enumerate(offsets):
        here = tuple(slice(max(0, -k), n - max(0, k)) for k, n in zip(d, shape))
        there = tuple(slice(max(0, k), n - max(0, -k)) for k, n in zip(d, shape))
        keys.append(flat[here].ravel() * len(offsets) + j)
        tails.append(ids[here].ravel())
        heads.append(ids[there].ravel())
        caps.append((w[here] * s[tuple(d + 1)]).ravel())
    order = np.argsort(np.concatenate(keys + [np.zeros(0, int)]), kind="stable")
    tails, heads, caps = (np.concatenate(a + [np.zeros(0, t)])[order]
                          for a, t in ((tails, np.int64), (heads, np.int64), (caps, np.float32)))
    keep = caps != 0
    caps = caps[keep]
    return tails[keep], heads[keep], caps, caps if symmetric else np.zeros_like(caps)


# shape, structure ("random" or the default), symmetric, node ids ("grid": as
# add_grid_nodes returns them; "permuted": nodes of add_nodes in random order)
RANDOM_GRIDS = [
    ((9,), "random", True, "grid"),
    ((6, 7), "default", True, "grid"),
    ((6, 7), "random", False, "grid"),
    ((5, 4), "random", True, "permuted"),
    ((4, 5, 6), "default", False, "grid"),
    ((4, 5, 6), "random", True, "grid"),
    ((4, 5, 6), "random", False, "grid"),
    ((3, 6, 5), "random", True, "permuted"),
    ((6, 3, 4), "random", False, "permuted"),
    ((1, 5, 5), "random", True, "grid"),
    ((2, 3, 4, 3), "random", False, "grid"),
]


@pytest.mark.parametrize("case", range(len(RANDOM_GRIDS)))
def test_grid_helpers_on_random_grids_match_scipy(case):
    """The cut value of add_grid_edges' grid is scipy's exact integer maximum
    flow, and grid_segments is the sink side of the minimum cut with the
    smallest source side."""
    shape, structure_kind, symmetric, node_kind = RANDOM_GRIDS[case]
    rng = np.random.default_rng(400 + case)
    ndim, n = len(shape), int(np.prod(shape))
    structure = (rng.integers(0, 4, (3,) * ndim) * (rng.random((3,) * ndim) < 0.5)
                 if structure_kind == "random" else None)
    weights = rng.integers(0, 6, shape) * (rng.random(shape) < 0.8)  # some zeros
    source, sink = rng.integers(0, 30, shape), rng.integers(0, 30, shape)
    g = ebq.FlowGraph()
    if node_kind == "grid":
        ids = g.add_grid_nodes(shape)
        assert ids.dtype == np.int64 and ids.shape == shape
        np.testing.assert_array_equal(ids.ravel(), np.arange(n))
    else:
        g.add_nodes(n)
        ids = rng.permutation(n).reshape(shape)
    g.add_grid_edges(ids, weights, structure, symmetric)
    g.add_grid_terminal_weights(ids, source, sink)
    flow = g.maxflow()

    edges = grid_edge_list(ids, weights, forward_structure(ndim) if structure is None else structure,
                           symmetric)
    assert g.num_edges == edges[0].size
    terminals = np.zeros(n, np.int64), np.zeros(n, np.int64)
    terminals[0][ids.ravel()], terminals[1][ids.ravel()] = source.ravel(), sink.ravel()
    expected_flow, sink_side = scipy_sink_side(n, *terminals, *edges)
    assert flow == expected_flow
    segments = g.grid_segments(ids)
    assert segments.dtype == bool and segments.shape == shape
    np.testing.assert_array_equal(segments, sink_side[ids])
    np.testing.assert_array_equal(segments, g.segments()[ids] == 1)


def test_broadcast_weights_and_terminals_equal_their_full_arrays():
    """Every broadcasting form builds what its array broadcast in full builds,
    bit for bit (float capacities)."""
    shape = (3, 4, 5)
    rng = np.random.default_rng(7)
    structure = rng.random((3, 3, 3)).astype(np.float32) * (rng.random((3, 3, 3)) < 0.4)
    forms = [  # weights, source, sink
        (np.float32(2.5), rng.random(shape), -rng.random(shape)),
        (rng.random(5), np.float32(1.5), rng.random((3, 1, 1))),
        (rng.random((4, 1)), rng.random((1, 4, 5)), 0.75),
        (rng.random((3, 1, 1)), rng.random(5), rng.random((4, 1))),
        (rng.random((1, 4, 5)), rng.random((3, 4, 1)), rng.random(shape)),
    ]
    for weights, source, sink in forms:
        results = []
        for broadcast in (False, True):
            full = (lambda a: np.broadcast_to(a, shape).copy()) if broadcast else (lambda a: a)
            g = ebq.FlowGraph()
            ids = g.add_grid_nodes(shape)
            g.add_grid_edges(ids, full(weights), structure)
            g.add_grid_terminal_weights(ids, full(source), full(sink))
            results.append((g.num_edges, np.float64(g.maxflow()).tobytes(), g.grid_segments(ids).tobytes()))
        assert results[0] == results[1], np.shape(weights)


def test_grid_calls_read_float32_arrays_of_any_layout():
    """float32 weights and terminal weights in any memory layout (views with
    steps, reversed axes, Fortran order, transposed, broadcast views) build
    what their C-ordered copies build, bit for bit, also when solved again; a
    refused value is named by its index in C order."""
    shape = (3, 4, 5)
    base = np.random.default_rng(21).random((6, 8, 10, 3), dtype=np.float32)
    base[0, 0, 0, 0] = 0  # an edge left out
    layouts = {  # channel -> a view of shape (3, 4, 5)
        "steps": lambda c: base[::2, ::2, ::2, c],
        "reversed": lambda c: base[:3, 4::-1, :5, c][:, 1:, ::-1],
        "fortran": lambda c: np.asfortranarray(base[:3, :4, :5, c]),
        "transposed": lambda c: base[:5, :4, :3, c].T,
        "broadcast": lambda c: np.broadcast_to(base[0, :4, :5, c], shape),
    }

    def solve(weights, source, sink):
        g = ebq.FlowGraph()
        ids = g.add_grid_nodes(shape)
        g.add_grid_edges(ids, weights, np.ones((3, 3, 3)))
        g.add_grid_terminal_weights(ids, source, sink)
        first = (g.num_edges, np.float64(g.maxflow()).tobytes(), g.grid_segments(ids).tobytes())
        g.set_edge_capacities([1, 30], 0.25, 0.0)  # solved anew from what was kept
        return first, np.float64(g.maxflow()).tobytes(), g.segments().tobytes()

    for name, view in layouts.items():
        arrays = [view(c) for c in range(3)]
        assert not arrays[0].flags.c_contiguous, name
        assert solve(*arrays) == solve(*(np.ascontiguousarray(a) for a in arrays)), name

    bad = base.copy()
    bad[2, 2, 4, 0] = -1  # (1, 1, 2) of the view with steps: element 27 in C order
    bad[4, 6, 8, 1] = np.nan  # (2, 3, 4): element 59
    g = ebq.FlowGraph()
    ids = g.add_grid_nodes(shape)
    expect_errors(ValueError, [
        (lambda: g.add_grid_edges(ids, bad[::2, ::2, ::2, 0]),
         "weights: edge capacities must be finite numbers, 0 or more; element 27 is -1.0"),
        (lambda: g.add_grid_terminal_weights(ids, bad[::2, ::2, ::2, 1], 0),
         "source: capacities must not be NaN or -inf; element 59 is nan"),
    ])
    assert g.num_edges == 0


def test_zero_capacities_add_no_edge():
    ids_shape = (4, 5)
    full = 3 * 5 + 4 * 4  # the forward edges of a 4 x 5 grid
    half = np.zeros(ids_shape)
    half[:, ::2] = 1  # at x = 0, 2, 4
    cases = [  # weights, structure, edges
        (1, None, full),
        (0, None, 0),
        (half, None, 2 * 4 + 3 * 3),  # right from x = 0, 2 in 4 rows, down from x = 0, 2, 4 in 3
        (1e-30, np.full((3, 3), 1e-30), 0),  # the float32 product is 0
        (1, np.zeros((3, 3)), 0),
    ]
    for weights, structure, edges in cases:
        g = ebq.FlowGraph()
        g.add_grid_edges(g.add_grid_nodes(ids_shape), weights, structure)
        assert g.num_edges == edges, (weights, structure)


def test_per_direction_weights_keep_every_edge_in_their_order():
    """(H, W, 2|4) weights: every edge inside the grid, weight 0 too, numbered
    site by site and right, down, down-right, down-left at each: the graph
    add_edges builds from that list, also after changing edges by number."""
    rng = np.random.default_rng(11)
    h, w = 4, 5
    for layers in (2, 4):
        weights = rng.integers(0, 4, (h, w, layers)).astype(np.float32)
        source, sink = rng.random((h, w)), rng.random((h, w))
        steps = [(0, 1), (1, 0), (1, 1), (1, -1)][:layers]
        listed = [(y * w + x, (y + dy) * w + x + dx, weights[y, x, d]) for y in range(h)
                  for x in range(w) for d, (dy, dx) in enumerate(steps)
                  if y + dy < h and 0 <= x + dx < w]
        tails, heads, caps = (np.array(a) for a in zip(*listed))
        changed = rng.choice(len(listed), 6, replace=False)
        results = []
        for grid_call in (True, False):
            g = ebq.FlowGraph()
            nodes = g.add_grid_nodes((h, w))
            if grid_call:
                g.add_grid_edges(nodes, weights)
            else:
                g.add_edges(tails, heads, caps, caps)
            g.add_grid_terminal_weights(nodes, source, sink)
            first = g.maxflow()
            g.set_edge_capacities(changed, 7.5, 0.25)
            results.append((g.num_edges, first, g.maxflow(), g.segments().tolist()))
        assert results[0] == results[1] and results[0][0] == len(listed), layers


def test_a_solved_grid_graph_changed_and_solved_again_equals_a_new_graph():
    """Grid calls, then changes after maxflow() (or before any search): the
    value and cut, bit for bit, of a new graph given the same network edge by
    edge with add_edges and add_terminal_weights (float capacities, negative
    terminal weights)."""
    rng = np.random.default_rng(12)
    shape = (3, 4, 5)
    structure = (rng.random((3, 3, 3)) < 0.5) * rng.random((3, 3, 3)).astype(np.float32)
    w = [rng.random(shape).astype(np.float32) for _ in range(5)]
    w[0][w[0] < 0.2] = 0  # edges left out: the later edges are numbered on from fewer
    changed, capacity, reverse = [0, 5, 17], [1.5, 0.0, 4.25], 0.5
    before = [
        lambda h, ids: h.add_grid_edges(ids, w[0], structure, False),
        lambda h, ids: h.add_grid_terminal_weights(ids, w[1], w[2]),
        lambda h, ids: h.add_terminal_weights([3, 8], [-0.5, 2.0], [1.0, -0.25]),
    ]
    after = [
        lambda h, ids: h.set_edge_capacities(changed, capacity, reverse),
        lambda h, ids: h.add_grid_terminal_weights(ids[1], -w[3][1], 0.125),
        lambda h, ids: h.add_grid_edges(ids[:, ::-1], w[4]),
        lambda h, ids: h.add_edges([0], [59], [3.0], [0.0]),
    ]
    results = {}
    for name in ("solved between", "changed before solving"):
        g = ebq.FlowGraph()
        ids = g.add_grid_nodes(shape)
        for call in before:
            call(g, ids)
        if name == "solved between":
            g.maxflow()
        for call in after:
            call(g, ids)
        results[name] = (np.float64(g.maxflow()).tobytes(), g.segments().tolist(), g.num_edges)

    g = ebq.FlowGraph()
    ids = g.add_nodes(60).reshape(shape)
    first = grid_edge_list(ids, w[0], structure, False)
    first[2][changed], first[3][changed] = capacity, reverse
    second = grid_edge_list(ids[:, ::-1], w[4], forward_structure(3), True)
    for tails, heads, caps, reverse_caps in (first, second, ([0], [59], [3.0], [0.0])):
        g.add_edges(tails, heads, caps, reverse_caps)
    g.add_terminal_weights(ids.ravel(), w[1].ravel(), w[2].ravel())
    g.add_terminal_weights([3, 8], [-0.5, 2.0], [1.0, -0.25])
    g.add_terminal_weights(ids[1].ravel(), -w[3][1].ravel(), 0.125)
    listed = (np.float64(g.maxflow()).tobytes(), g.segments().tolist(), g.num_edges)
    assert results["solved between"] == listed
    assert results["changed before solving"] == listed


def test_grid_helper_refusals():
    g = ebq.FlowGraph()
    ids = g.add_grid_nodes((2, 3))
    g.add_grid_edges(ids)
    value_errors = [
        (lambda: g.add_grid_nodes(()), "shape: expected one or more sides, got ()"),
        (lambda: g.add_grid_nodes((2, -1)), "shape: sides must be 0 or more, got -1"),
        (lambda: g.add_grid_nodes((65536, 65536)),
         "shape: (65536, 65536) is more nodes than a FlowGraph holds (2147483647 in all)"),
        (lambda: g.add_grid_edges(np.int64(0)), "nodeids: expected an array of node ids of 1 or more dimensions"),
        (lambda: g.add_grid_edges(ids + 1), "nodeids: node 6 does not exist (the graph has 6 nodes)"),
        (lambda: g.add_grid_edges([[0, -1, 2]]), "nodeids: node -1 does not exist"),
        (lambda: g.add_grid_edges(ids, np.ones(2)),
         "weights: expected a scalar or an array that broadcasts against nodeids of shape (2, 3) "
         "(or per-direction weights of shape (H, W, 2) or (H, W, 4) with no structure), got shape (2,)"),
        (lambda: g.add_grid_edges(ids, np.ones((2, 3, 2)), np.ones((3, 3))),
         "weights: expected a scalar or an array that broadcasts"),
        (lambda: g.add_grid_edges(ids[0], np.ones((3, 1))), "against nodeids of shape (3,), got shape (3, 1)"),
        (lambda: g.add_grid_edges(ids, [[1, 2, -3], [0, 0, 0]]),
         "weights: edge capacities must be finite numbers, 0 or more; element 2 is -3.0"),
        (lambda: g.add_grid_edges(ids, np.nan), "weights: edge capacities must be finite numbers"),
        (lambda: g.add_grid_edges(ids, np.inf), "weights: edge capacities must be finite numbers"),
        (lambda: g.add_grid_edges(ids, 1, np.ones((3, 3, 3))),
         "structure: expected an array of shape (3, 3) (3 along each dimension of nodeids), "
         "got shape (3, 3, 3)"),
        (lambda: g.add_grid_edges(ids, 1, np.ones((3, 2))), "structure: expected an array of shape (3, 3)"),
        (lambda: g.add_grid_edges(ids, 1, [[0, 0, 0], [0, 0, -1], [0, 0, 0]]),
         "structure: entries must be finite numbers, 0 or more; element (1, 2) is -1.0"),
        (lambda: g.add_grid_edges(ids, 1, [[0, 0, 0], [0, 0, 0], [np.inf, 0, 0]]),
         "structure: entries must be finite numbers, 0 or more; element (2, 0) is inf"),
        (lambda: g.add_grid_edges(ids, 1e30, np.full((3, 3), 1e10)),
         "weights: weights * structure overflows single precision"),
        (lambda: g.add_grid_terminal_weights(ids, np.ones(2), 1),
         "source: expected a scalar or an array that broadcasts against nodeids of shape (2, 3), got shape (2,)"),
        (lambda: g.add_grid_terminal_weights(ids, 1, np.ones((2, 2, 3))), "sink: expected a scalar or an array"),
        (lambda: g.add_grid_terminal_weights(ids, [1, np.nan, 1], 1), "source: capacities must not be NaN"),
        # Finite values beyond float32 are refused as they are, not taken as inf.
        (lambda: g.add_grid_edges(ids, [[1, 2, 3], [4, 5, 1e39]]),
         "weights: 1e+39 at element 5 is beyond float32's range"),
        (lambda: g.add_grid_edges(ids, 1, np.full((3, 3), -1e39)),
         "structure: -1e+39 at element 0 is beyond float32's range"),
        (lambda: g.add_grid_terminal_weights(ids, 0, [[0, 0, 0], [0, 1e39, 0]]),
         "sink: 1e+39 at element 4 is beyond float32's range"),
        (lambda: g.add_grid_terminal_weights(ids + 6, 1, 1), "nodeids: node 6 does not exist"),
        (lambda: g.grid_segments(ids), "grid_segments: call maxflow() first"),
    ]
    expect_errors(ValueError, value_errors)
    type_errors = [
        (lambda: g.add_grid_nodes(2.0), "shape: expected an integer or a tuple of integers, got float"),
        (lambda: g.add_grid_nodes("23"), "shape: expected an integer or a tuple of integers, got str"),
        (lambda: g.add_grid_nodes((2, 1.5)), "shape: expected an integer, got float"),
        (lambda: g.add_grid_edges(ids.astype(float)), "nodeids: expected integer node ids"),
        (lambda: g.add_grid_edges(ids, 1j), "weights: expected real numbers"),
        (lambda: g.add_grid_edges(ids, 1, "structure"), "structure: expected real numbers"),
        (lambda: g.grid_segments([0.0]), "nodeids: expected integer node ids"),
    ]
    expect_errors(TypeError, type_errors)
    # A refused call changes nothing: the grid's 7 edges and its cut stay.
    g.add_grid_terminal_weights(ids, [[5, 0, 0], [0, 0, 0]], [[0, 0, 0], [0, 0, 5]])
    assert (g.num_nodes, g.num_edges, g.maxflow()) == (6, 7, 2.0)
    with pytest.raises(ValueError):
        g.add_grid_edges(ids, [1, 1, -1])
    assert g.num_edges == 7 and g.maxflow() == 2.0
    assert g.grid_segments(ids).tolist() == [[False, True, True], [True, True, True]]
    g.add_nodes(1)
    with pytest.raises(ValueError, match=r"grid_segments: the graph changed since maxflow\(\)"):
        g.grid_segments(ids)


def test_grid_nodes_give_the_results_of_plain_nodes_in_every_order_of_calls():
    """add_grid_nodes writes its nodes with the grid's first terminal weights;
    in every order of calls the results (value, sides, and a re-solve after a
    change) are those of the same calls on nodes of add_nodes."""
    rng = np.random.default_rng(31)
    shape, small = (3, 4, 5), (2, 3)
    weights = rng.integers(0, 9, shape).astype(np.float32)
    source, sink = rng.random(shape, np.float32) * 20, rng.random(shape, np.float32) * 20
    extra = rng.random(small, np.float32) * 20

    # Each call gets the graph, the grid's ids and a function that makes
    # another grid's nodes, as the run does (grid_nodes(shape)).
    def terminals(g, ids, grid_nodes):
        g.add_grid_terminal_weights(ids, source, sink)

    def edges(g, ids, grid_nodes):
        g.add_grid_edges(ids, weights)

    def second_grid(g, ids, grid_nodes):
        more = grid_nodes(small)
        terminals(g, ids, grid_nodes)
        g.add_grid_terminal_weights(more, extra, extra[::-1])
        g.add_grid_edges(more, 2)

    sequences = {
        "terminals, then edges": [terminals, edges],
        "edges, then terminals": [edges, terminals],
        "terminals twice": [terminals, terminals, edges],
        "scalar terminals": [lambda g, ids, _: g.add_grid_terminal_weights(ids, 3, [[[1], [2], [0], [5]]]),
                             edges],
        "a part of the grid first": [lambda g, ids, _: g.add_grid_terminal_weights(ids[0], 4, 1),
                                     terminals, edges],
        "listed terminals first": [lambda g, ids, _: g.add_terminal_weights(ids[1, 1], 2, 7),
                                   terminals, edges],
        "more nodes before the terminals": [lambda g, ids, _: g.add_nodes(2), terminals, edges],
        "a second grid, terminals on both": [second_grid, edges],
        "no terminals": [edges],
        "nothing": [],
    }
    for name, sequence in sequences.items():
        results = []
        for use_grid_nodes in (True, False):
            g = ebq.FlowGraph()
            grid_nodes = (g.add_grid_nodes if use_grid_nodes
                          else lambda shape: g.add_nodes(int(np.prod(shape))).reshape(shape))
            ids = grid_nodes(shape)
            for call in sequence:
                call(g, ids, grid_nodes)
            first = np.float64(g.maxflow()).tobytes(), g.segments().tolist()
            g.add_terminal_weights(ids[0, 0], 0, 3)  # changed and solved anew
            results.append((first, np.float64(g.maxflow()).tobytes(), g.segments().tolist()))
        assert results[0] == results[1], name


@pytest.mark.parametrize("seed", range(8))
def test_infinite_terminal_weights_tie_nodes_to_their_side(seed):
    """+inf terminal capacities (through add_terminal_weights on even seeds,
    add_grid_terminal_weights on a volume on odd ones) give the flow and the
    sides of scipy's exact maximum flow on the same integers with every +inf
    replaced by more than all finite capacities together: the tied nodes are
    on their terminal's side, and a later finite call leaves the tie."""
    rng = np.random.default_rng(700 + seed)
    if seed % 2 == 0:
        n = int(rng.integers(2, 150))
        m = int(rng.integers(0, 5 * n))
        tails, heads = rng.integers(0, n, m), rng.integers(0, n, m)
        caps, reverse_caps = rng.integers(0, 20, m), rng.integers(0, 20, m)
        shape = (n,)
    else:
        shape = (3, 4, 5)
        n = int(np.prod(shape))
        weights = rng.integers(0, 8, shape)
        tails, heads, caps, reverse_caps = grid_edge_list(
            np.arange(n).reshape(shape), weights, forward_structure(3), True)
    source, sink = rng.integers(0, 30, n), rng.integers(0, 30, n)
    tie = rng.choice(3, n, p=[0.7, 0.15, 0.15])  # 1: to the source, 2: to the sink
    extra_sink = rng.integers(0, 5, n)  # a second, finite call on every node
    given_source = np.where(tie == 1, np.inf, source)
    given_sink = np.where(tie == 2, np.inf, sink)

    g = ebq.FlowGraph()
    if seed % 2 == 0:
        ids = g.add_nodes(n)
        g.add_terminal_weights(ids, given_source, given_sink)
        g.add_edges(tails, heads, caps, reverse_caps)
    else:
        ids = g.add_grid_nodes(shape)
        g.add_grid_edges(ids, weights)
        g.add_grid_terminal_weights(ids, given_source.reshape(shape), given_sink.reshape(shape))
    g.add_terminal_weights(ids.ravel(), 0, extra_sink)
    flow = g.maxflow()

    big = int(source.sum() + sink.sum() + extra_sink.sum() + caps.sum() + reverse_caps.sum() + 1)
    expected_flow, sink_side = scipy_sink_side(
        n, np.where(tie == 1, big, source), np.where(tie == 2, big, sink) + extra_sink,
        tails, heads, caps, reverse_caps)
    assert flow == expected_flow
    segments = g.segments()
    np.testing.assert_array_equal(segments == 1, sink_side)
    assert (segments[tie == 1] == 0).all() and (segments[tie == 2] == 1).all()


def test_infinite_terminal_weights_both_ways_and_refused_ones():
    """A node tied to both terminals makes every cut infinite: inf with a
    warning. -inf and NaN are refused (also -1e39, beyond float32, as it
    is) and add nothing."""
    g = ebq.FlowGraph()
    ids = g.add_nodes(2)
    g.add_terminal_weights(ids, [np.inf, 0], [0, 2])
    g.add_edges([0], [1], [5], [0])
    g.add_terminal_weights([0], 0, np.inf)  # tied both ways over two calls
    with pytest.warns(RuntimeWarning, match="infinite capacity both from the source and to the sink"):
        assert g.maxflow() == np.inf

    h = ebq.FlowGraph()
    nodes = h.add_grid_nodes((2, 3))
    h.add_grid_edges(nodes, 1)
    h.add_grid_terminal_weights(nodes, [[3, 0, 0]], [[0, 0, 3]])
    expect_errors(ValueError, [
        (lambda: h.add_terminal_weights([1], -np.inf, 0),
         "source: capacities must not be NaN or -inf; element 0 is -inf"),
        (lambda: h.add_terminal_weights([0, 1], 0, [1, -1e39]),
         "sink: -1e+39 at element 1 is beyond float32's range"),
        (lambda: h.add_grid_terminal_weights(nodes, [[0, 0, 0], [0, -np.inf, 0]], 0),
         "source: capacities must not be NaN or -inf; element 4 is -inf"),
        (lambda: h.add_grid_terminal_weights(nodes, 0, np.nan), "sink: capacities must not be NaN"),
    ])
    assert h.maxflow() == 2.0  # as without the refused calls


@pytest.mark.parametrize("seed", range(4))
def test_a_node_tied_both_ways_keeps_no_terminal_capacity(seed):
    """The segments of a graph with nodes tied to both terminals (in one
    call, over two calls with finite amounts beside, through a grid call)
    are those of the same graph without any terminal weight on those nodes;
    the value is inf."""
    rng = np.random.default_rng(40 + seed)
    n, m = 30, 80
    tails, heads = rng.integers(0, n, m), rng.integers(0, n, m)
    caps, reverse = rng.integers(0, 5, m), rng.integers(0, 5, m)
    source, sink = rng.integers(0, 6, n).astype(float), rng.integers(0, 6, n).astype(float)
    tied = rng.choice(n, 3, replace=False)
    g = ebq.FlowGraph()
    ids = g.add_grid_nodes((n,))
    g.add_edges(tails, heads, caps, reverse)
    g.add_terminal_weights(ids, source, sink)
    g.add_terminal_weights([tied[0]], np.inf, np.inf)
    g.add_terminal_weights([tied[1]], np.inf, 3)
    g.add_terminal_weights([tied[1]], 2, np.inf)
    both = np.zeros(n)
    both[tied[2]] = np.inf
    g.add_grid_terminal_weights(ids, both, both)
    with pytest.warns(RuntimeWarning, match="infinite capacity both from the source and to the sink"):
        assert g.maxflow() == np.inf
    source[tied], sink[tied] = 0, 0
    h = build(n, source, sink, tails, heads, caps, reverse)
    h.maxflow()
    np.testing.assert_array_equal(g.segments(), h.segments())


def test_a_grid_call_keeps_its_values_when_the_caller_changes_them():
    """The caller's arrays changed after the grid calls (float32 ones, which
    are copied, and float64 ones and strided views, whose conversions are
    kept) change neither the cut's cost nor a re-solve."""
    rng = np.random.default_rng(13)
    shape = (3, 4, 5)
    layers = rng.random(shape + (3,), dtype=np.float32)
    forms = {
        "float32": lambda a: a.astype(np.float32),
        "float64": lambda a: a.astype(np.float64),
        "strided": lambda a: np.stack([a, a], axis=-1).astype(np.float32)[..., 0],
    }
    originals = [layers[..., 0], layers[..., 1], layers[..., 2]]  # weights, source, sink

    def solve(weights, source, sink, after=lambda: None):
        g = ebq.FlowGraph()
        ids = g.add_grid_nodes(shape)
        g.add_grid_edges(ids, weights)
        g.add_grid_terminal_weights(ids, source, sink)
        after()
        first = np.float64(g.maxflow()).tobytes()
        g.set_edge_capacities([2, 7], 0.25, 0.5)  # solved anew from what was kept
        return first, np.float64(g.maxflow()).tobytes(), g.segments().tolist()

    expected = solve(*originals)
    for name, form in forms.items():
        given = [form(a) for a in originals]

        def overwrite():
            for a in given:
                a[...] = 9
        assert solve(*given, after=overwrite) == expected, name

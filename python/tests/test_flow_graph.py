"""ebq.FlowGraph against scipy.sparse.csgraph.maximum_flow, and its cut."""

import numpy as np
import pytest
import scipy.sparse as sparse
from scipy.sparse.csgraph import maximum_flow

import ebq
from conftest import REPO


def scipy_flow(n, source_caps, sink_caps, tails, heads, caps, reverse_caps):
    """Max-flow value of the same network, terminals as nodes n and n + 1."""
    s, t = n, n + 1
    idx = np.arange(n)
    rows = np.concatenate([np.full(n, s), idx, tails, heads])
    cols = np.concatenate([idx, np.full(n, t), heads, tails])
    vals = np.concatenate([source_caps, sink_caps, caps, reverse_caps]).astype(np.int32)
    keep = vals > 0
    graph = sparse.csr_matrix((vals[keep], (rows[keep], cols[keep])), shape=(n + 2, n + 2))
    return maximum_flow(graph, s, t).flow_value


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
        (lambda: g.add_edges([0], [1], [1e39], [1]), "capacity: edge capacities must be finite"),
        (lambda: g.add_grid_edges([[0, 1, 2]], -np.ones((1, 3, 2))), "weights: edge capacities must be finite"),
        (lambda: g.set_edge_capacities([0], [1], [1]), "edges: edge 0 does not exist (the graph has 0 edges)"),
        (lambda: g.add_terminal_weights([0], [np.nan], [1]), "source: capacities must not be NaN"),
        (lambda: g.add_terminal_weights([-1], 1, 1), "i: node -1 does not exist"),
        (lambda: g.segments(), "segments: call maxflow() first"),
        (lambda: g.add_grid_edges(np.zeros(3, int), np.zeros((3, 1, 2))), "nodes: expected an (H, W)"),
        (lambda: g.add_grid_edges(np.zeros((1, 3), int), np.zeros((1, 3, 3))), "weights: expected"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as caught:
            call()
        assert message in str(caught.value)
    type_errors = [
        # Floats are no node ids or counts, whole ones neither: numpy refuses them as indices.
        (lambda: g.add_nodes(2.0), "n: expected an integer, got float"),
        (lambda: g.add_nodes(np.float64(2)), "n: expected an integer, got float64"),
        (lambda: g.add_edges([0.0], [1.7], [1], [1]), "i: expected integer node ids, got an array of dtype float64"),
        (lambda: g.add_edges([0], [True], [1], [1]), "j: expected integer node ids, got an array of dtype bool"),
        (lambda: g.add_terminal_weights([2**70], 1, 1), "i: expected integer node ids, got an array of dtype object"),
        (lambda: g.add_grid_edges(np.zeros((1, 3)), np.ones((1, 3, 2))), "nodes: expected integer node ids"),
        (lambda: g.add_edges(["a"], [1], [1], [1]), "i: expected integer node ids"),
        (lambda: g.add_edges([0], [1], ["x"], [1]), "capacity: expected real numbers, got an array of dtype <U1"),
        (lambda: g.add_grid_terminal_weights([[0, 1]], [[1, 1]], [[1j, 1]]), "sink: expected real numbers"),
        (lambda: g.add_edges([[0], [1, 2]], [1], [1], [1]), "i: cannot be read as an array of numbers"),
        (lambda: g.set_edge_capacities([0.0], [1], [1]), "edges: expected integer edge numbers, got an array of dtype float64"),
    ]
    for call, message in type_errors:
        with pytest.raises(TypeError) as caught:
            call()
        assert message in str(caught.value)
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

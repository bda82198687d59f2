"""Ctrl-C during the long calls: ebq.label, ebq.label_many,
FlowGraph.maxflow and GridFlowGraph.maxflow. A timer thread delivers the interrupt to the main thread
as Ctrl-C would; each call must raise KeyboardInterrupt within a second (a
bound far above the checks' spacing of milliseconds), hold no reference to
its inputs afterwards, and the next call must work."""

import _thread
import sys
import threading
import time

import numpy as np
import pytest

import ebq

DELAY = 0.3
BOUND_SECONDS = 1.0


def interrupted_after(call):
    """Runs call() with Ctrl-C arriving DELAY seconds in; returns the time
    from the interrupt to KeyboardInterrupt."""
    timer = threading.Timer(DELAY, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
        timer.join()
    return time.monotonic() - start - DELAY


def test_ctrl_c_stops_label_and_label_many_and_frees_their_inputs():
    rng = np.random.default_rng(5)
    unary = rng.random((700, 700, 16), dtype=np.float32) * 10
    references = sys.getrefcount(unary)
    latency = interrupted_after(lambda: ebq.label(unary, 3.0, moves="swap", max_sweeps=50))
    assert latency < BOUND_SECONDS
    assert sys.getrefcount(unary) == references
    assert ebq.label(unary[:50, :50], 3.0, moves="swap").stop_reason == "converged"

    def many():
        problems = [dict(unary=unary[:400, :400], pairwise=3.0, moves="swap")] * 8
        return ebq.label_many(problems, workers=2)
    latency = interrupted_after(many)
    assert latency < BOUND_SECONDS
    assert sys.getrefcount(unary) == references
    small = ebq.label_many([unary[:30, :30]] * 3, workers=2)
    assert [r.stop_reason for r in small] == ["converged"] * 3


def test_ctrl_c_stops_label_within_a_long_move():
    # Two labels on 1000 x 1000 sites, all starting at label 0: the
    # expansion move of label 1 takes seconds, so only the check inside the
    # move's max-flow search answers in time.
    rng = np.random.default_rng(8)
    unary = rng.random((1000, 1000, 2), dtype=np.float32)
    start = np.zeros((1000, 1000), np.int32)
    latency = interrupted_after(lambda: ebq.label(unary, 0.75, init=start, threads=1))
    assert latency < BOUND_SECONDS
    assert ebq.label(unary[:40, :40], 0.75).stop_reason == "converged"


def grid_graph(weights, source, sink):
    """A FlowGraph of the n x n grid of these edge weights and terminal
    capacities."""
    n = source.shape[0]
    g = ebq.FlowGraph()
    ids = g.add_nodes(n * n).reshape(n, n)
    g.add_grid_edges(ids, weights)
    g.add_grid_terminal_weights(ids, source, sink)
    return g


def test_ctrl_c_stops_maxflow_and_the_next_call_goes_on():
    n = 1000
    rng = np.random.default_rng(3)
    # Capacities 0 to 9: every sum stays exact in float32, so the resumed
    # search must end at the flow and the cut of an uninterrupted one.
    weights = rng.integers(0, 10, (n, n, 4)).astype(np.float32)
    source = rng.integers(0, 10, (n, n)).astype(np.float32)
    sink = rng.integers(0, 10, (n, n)).astype(np.float32)

    def build():
        return grid_graph(weights, source, sink)

    graph = build()
    assert interrupted_after(graph.maxflow) < BOUND_SECONDS
    with pytest.raises(ValueError, match="call maxflow"):
        graph.segments()
    resumed = graph.maxflow()
    fresh = build()
    assert resumed == fresh.maxflow()
    np.testing.assert_array_equal(graph.segments(), fresh.segments())


def test_a_graph_changed_after_an_interrupted_maxflow_is_solved_anew():
    """A change after an interrupted search (whose trees and queues are half
    built) must not go into that network: maxflow() then gives exactly what
    a new graph given the same calls gives."""
    n = 1000
    rng = np.random.default_rng(4)
    weights = rng.integers(0, 10, (n, n, 2)).astype(np.float32)
    source = rng.integers(0, 10, (n, n)).astype(np.float32)
    sink = rng.integers(0, 10, (n, n)).astype(np.float32)
    changed = rng.choice(2 * n * (n - 1), 5000, replace=False)
    new_caps = rng.integers(0, 10, 5000).astype(np.float32)

    def change(g):
        g.set_edge_capacities(changed, new_caps, new_caps)
        g.add_terminal_weights([0, n * n - 1], [5, 0], [0, 5])

    graph = grid_graph(weights, source, sink)
    assert interrupted_after(graph.maxflow) < BOUND_SECONDS
    change(graph)
    fresh = grid_graph(weights, source, sink)
    change(fresh)
    assert graph.maxflow() == fresh.maxflow()
    np.testing.assert_array_equal(graph.segments(), fresh.segments())


@pytest.mark.parametrize("shape, connectivity", [((2000, 2000), 4), ((700, 700), 8)])
def test_ctrl_c_stops_grid_maxflow_and_the_next_call_goes_on(shape, connectivity):
    """Both grid searches (two-tree on 4-connected grids, breadth-first on
    8-connected ones) take seconds here. Capacities 0 to 9: every sum stays
    exact in float32, so the resumed solve must end at the flow and the
    sides of an uninterrupted one. Until it has, the graph refuses changes
    and gives no sides."""
    rng = np.random.default_rng(6)
    layers = 2 if connectivity == 4 else 4
    source, sink = (rng.integers(0, 10, shape).astype(np.float32) for _ in range(2))
    caps = rng.integers(0, 10, (layers, 2) + shape).astype(np.float32)

    def build():
        g = ebq.GridFlowGraph(shape, connectivity)
        g.set_terminal_weights(source, sink)
        for layer in range(layers):
            g.set_edges(layer, caps[layer, 0], caps[layer, 1])
        return g

    graph = build()
    assert interrupted_after(graph.maxflow) < BOUND_SECONDS
    with pytest.raises(ValueError, match="segments: maxflow\\(\\) was interrupted; call it again"):
        graph.segments()
    with pytest.raises(ValueError, match="cannot change after maxflow"):
        graph.set_edges(0, 1.0)
    resumed = graph.maxflow()
    fresh = build()
    assert resumed == fresh.maxflow()
    np.testing.assert_array_equal(graph.segments(), fresh.segments())

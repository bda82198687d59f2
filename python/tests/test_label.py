"""ebq.label on both problem forms: energies against plain evaluations, the
grid form against C++, options, progress and interruption, pickling."""

import _thread
import dataclasses
import math
import pickle
import sys
import threading
import time

import numpy as np
import pytest
import scipy.io

import ebq
from conftest import (OCTAVE, family_cost, graph_energy, grid_csc, grid_energy, random_graph,
                      run_grid_tool, run_octave, same_bits)

GRID_CASES = [
    # (height, width, labels, form, scale, truncation, moves, weighted)
    (12, 17, 5, "linear", 1.0, np.inf, "expansion", True),
    (9, 13, 4, "potts", 3.5, np.inf, "swap", True),
    (16, 8, 6, "quadratic", 0.7, 4.0, "expansion", False),
    (1, 25, 3, "linear", 2.0, 1.0, "swap", True),
    (25, 1, 3, "potts", 1.0, np.inf, "expansion", True),
    (10, 10, 7, "linear", 0.3, 2.0, "swap", False),
]


@pytest.fixture
def rng():
    return np.random.default_rng(20240611)


def grid_problem(rng, h, w, l, weighted):
    unary = (rng.random((h, w, l), dtype=np.float32) * 10).astype(np.float32)
    weights = rng.random((h, w, 2), dtype=np.float32) * 3 if weighted else None
    return unary, weights


@pytest.mark.parametrize("h,w,l,form,scale,truncation,moves,weighted", GRID_CASES)
def test_grid_energies_match_plain_evaluation_and_cpp(tmp_path, rng, h, w, l, form, scale, truncation,
                                                      moves, weighted):
    unary, weights = grid_problem(rng, h, w, l, weighted)
    right = None if weights is None else np.ascontiguousarray(weights[..., 0])
    down = None if weights is None else np.ascontiguousarray(weights[..., 1])
    init = rng.integers(0, l, (h, w))
    r = ebq.label(unary, weights, form, moves=moves, init=init, scale=scale,
                  truncation=None if np.isinf(truncation) else truncation)
    before, _, _ = grid_energy(unary, init, form, right, down, scale, truncation)
    after, pair, data = grid_energy(unary, r.labels, form, right, down, scale, truncation)
    assert same_bits(r.energy_before, before)
    assert same_bits(r.energy, after)
    assert same_bits(r.pair_energy, pair) and same_bits(r.data_energy, data)
    assert same_bits(r.energy_per_sweep[-1], r.energy)
    assert r.energy <= r.energy_before

    # The same problem through a C++ caller of the core, default start.
    r = ebq.label(unary, weights, form, moves=moves, scale=scale, max_sweeps=20,
                  truncation=None if np.isinf(truncation) else truncation)
    labels, cpp_before, cpp_after, _ = run_grid_tool(tmp_path, unary, right, down, form, moves, 20,
                                                     True, scale, truncation)
    np.testing.assert_array_equal(r.labels, labels)
    assert same_bits(r.energy_before, cpp_before) and same_bits(r.energy, cpp_after)


def test_figures_are_exact_in_closed_form():
    # Every term the same float32 value: the exact energy is the number of
    # terms times that value, which float64 holds exactly. (A float32 running
    # sum gave 1837937.0 for the first.)
    r = ebq.label(np.full((4000, 4000, 1), 0.1, np.float32), 0.0, "potts")
    assert r.energy == r.energy_before == r.data_energy == 1600000.0238418579
    assert r.energy_per_sweep.dtype == np.float64 and r.energy_per_sweep.tolist() == [r.energy]
    # Potts stripes one site wide, kept by their data costs: (w - 1) x h
    # pairs of single(0.1) each, and no data cost.
    h, w = 300, 400
    stripe = np.arange(w) % 2
    unary = np.ones((h, w, 2), np.float32)
    unary[:, np.arange(w), stripe] = 0
    r = ebq.label(unary, None, "potts", scale=0.1)
    np.testing.assert_array_equal(r.labels, np.broadcast_to(stripe, (h, w)))
    assert r.energy == r.pair_energy == h * (w - 1) * float(np.float32(0.1))
    assert r.data_energy == 0


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not installed")
def test_octave_python_and_cpp_report_the_same_bits(tmp_path, rng):
    # One grid problem through ebq_label (the Octave arrays are the Python
    # ones with the first two axes swapped), ebq.label and a C++ caller.
    unary, weights = grid_problem(rng, 23, 31, 6, True)
    r = ebq.label(unary, weights, "linear", scale=0.7, truncation=3)
    input_file, output_file = tmp_path / "problem.mat", tmp_path / "result.mat"
    scipy.io.savemat(input_file, {"unary": unary.transpose(1, 0, 2),
                                  "weights": weights.transpose(1, 0, 2)})
    run_octave(f"""S = load('{input_file}');
        [L, E, I] = ebq_label(S.unary, S.weights, 'linear', 'Scale', 0.7, 'Truncation', 3);
        R = struct('labels', L, 'energy', E, 'before', I.EnergyBefore, 'data', I.DataEnergy,
                   'pair', I.PairEnergy, 'per_sweep', I.EnergyPerSweep);
        save('-v6', '{output_file}', '-struct', 'R');""")
    octave = scipy.io.loadmat(output_file)
    np.testing.assert_array_equal(octave["labels"].T - 1, r.labels)
    for name, value in (("energy", r.energy), ("before", r.energy_before),
                        ("data", r.data_energy), ("pair", r.pair_energy)):
        assert same_bits(octave[name].item(), value), name
    assert octave["per_sweep"].reshape(-1).tobytes() == r.energy_per_sweep.tobytes()
    labels, before, after, _ = run_grid_tool(tmp_path, unary, np.ascontiguousarray(weights[..., 0]),
                                             np.ascontiguousarray(weights[..., 1]), "linear",
                                             "expansion", 100, True, 0.7, 3.0)
    np.testing.assert_array_equal(labels, r.labels)
    assert same_bits(before, r.energy_before) and same_bits(after, r.energy)


def test_grid_form_equals_general_graph_of_the_same_grid(rng):
    # A 4-connected grid gives every site at most four neighbours, so the
    # pair form lists them in the order the grid does: left, up (smaller
    # sites), right, down.
    unary, weights = grid_problem(rng, 11, 14, 5, True)
    csc = grid_csc(11, 14, weights[..., 0].astype(np.float64), weights[..., 1].astype(np.float64))
    for moves in ("expansion", "swap"):
        g = ebq.label(unary, weights, "linear", moves=moves)
        p = ebq.label(unary.reshape(-1, 5), csc, "linear", moves=moves)
        np.testing.assert_array_equal(g.labels.reshape(-1), p.labels)
        assert same_bits(g.energy, p.energy) and same_bits(g.energy_before, p.energy_before)


@pytest.mark.parametrize("form,table", [("potts", False), ("linear", False), ("quadratic", False),
                                        ("linear", True)])
@pytest.mark.parametrize("moves", ["expansion", "swap"])
def test_general_graph_energies_match_plain_evaluation(rng, form, table, moves):
    n, l = 60, 5
    unary = rng.random((n, l), dtype=np.float32) * 8
    csc = random_graph(rng, n, 0.15)  # many sites with more than four neighbours
    init = rng.integers(0, l, n)
    if table:
        cost_table = (rng.random((l, l), dtype=np.float32) * 4)
        cost_table = cost_table + cost_table.T
        np.fill_diagonal(cost_table, 0)
        r = ebq.label(unary, csc, cost_table, moves=moves, init=init)

        def cost(a, b):
            return cost_table[a, b]
    else:
        r = ebq.label(unary, csc, form, moves=moves, init=init, scale=1.5, truncation=3)

        def cost(a, b):
            return family_cost(form, a, b, 1.5, 3)
    before, _, _ = graph_energy(unary, init, csc, cost)
    after, _, _ = graph_energy(unary, r.labels, csc, cost)
    assert same_bits(r.energy_before, before)
    assert same_bits(r.energy, after)


@pytest.mark.parametrize("moves", ["expansion", "swap"])
@pytest.mark.parametrize("connectivity", [4, 8])
def test_grid_solver_gives_the_general_solvers_labels_on_integer_grids(rng, moves, connectivity):
    # Integer costs and weights (zeros among them): every single-precision
    # sum is exact, and both solvers report the minimal source side of every
    # move, so whole runs agree exactly.
    for h, w in [(1, 30), (30, 1), (13, 21)]:
        unary = rng.integers(0, 40, (h, w, 5)).astype(np.float32)
        weights = rng.integers(0, 4, (h, w, connectivity // 2)).astype(np.float32)
        table = rng.integers(0, 9, (5, 5)).astype(np.float32)
        np.fill_diagonal(table, 0)
        runs = {solver: ebq.label(unary, weights, table, moves=moves, solver=solver,
                                  connectivity=connectivity)
                for solver in ("auto", "grid", "general")}
        assert [runs[s].solver for s in runs] == ["grid", "grid", "general"]
        grid, general = runs["grid"], runs["general"]
        np.testing.assert_array_equal(grid.labels, general.labels)
        assert same_bits(grid.energy, general.energy)
        np.testing.assert_array_equal(grid.energy_per_sweep, general.energy_per_sweep)
        assert dataclasses.replace(runs["auto"], time=grid.time) == grid
    if connectivity == 8:
        return
    graph = ebq.label(unary.reshape(-1, 5), grid_csc(13, 21, weights[..., 0].astype(np.float64),
                                                      weights[..., 1].astype(np.float64)), table,
                      moves=moves)
    assert graph.solver == "general"
    np.testing.assert_array_equal(graph.labels, general.labels.reshape(-1))


def test_integer_costs_give_exact_energies_in_any_order(rng):
    # With small integers every float32 sum is exact, so a float64 sum in
    # numpy's own order must agree too.
    h, w, l = 20, 30, 6
    unary = rng.integers(0, 20, (h, w, l)).astype(np.float32)
    weights = rng.integers(1, 4, (h, w, 2)).astype(np.float32)
    r = ebq.label(unary, weights, "linear", truncation=2)
    lab = r.labels
    data = np.take_along_axis(unary, lab[..., None], axis=2).sum(dtype=np.float64)
    horizontal = (np.minimum(np.abs(np.diff(lab, axis=1)), 2) * weights[:, :-1, 0]).sum(dtype=np.float64)
    vertical = (np.minimum(np.abs(np.diff(lab, axis=0)), 2) * weights[:-1, :, 1]).sum(dtype=np.float64)
    assert r.energy == data + horizontal + vertical
    assert r.data_energy == data


def test_eight_connected_grid_matches_its_sparse_matrix(rng):
    h, w, l = 9, 12, 4
    unary = rng.random((h, w, l), dtype=np.float32) * 5
    weights = rng.random((h, w, 4), dtype=np.float32)
    r = ebq.label(unary, weights, "potts", connectivity=8, init=np.zeros((h, w), int))
    # The same pairs as a matrix, in the order the 8-connected pair list uses.
    s = np.arange(h * w).reshape(h, w)
    pairs = [(s[:, 1:], s[:, :-1], weights[:, :-1, 0]), (s[1:, :], s[:-1, :], weights[:-1, :, 1]),
             (s[1:, 1:], s[:-1, :-1], weights[:-1, :-1, 2]), (s[1:, :-1], s[:-1, 1:], weights[:-1, 1:, 3])]
    import scipy.sparse as sparse
    rows = np.concatenate([p[0].ravel() for p in pairs])
    cols = np.concatenate([p[1].ravel() for p in pairs])
    vals = np.concatenate([p[2].ravel() for p in pairs]).astype(np.float64)
    csc = sparse.csc_matrix((vals, (rows, cols)), shape=(h * w, h * w))
    csc.sort_indices()

    def cost(a, b):
        return family_cost("potts", a, b)
    before, _, _ = graph_energy(unary.reshape(-1, l), np.zeros(h * w, int), csc, cost)
    after, _, _ = graph_energy(unary.reshape(-1, l), r.labels.reshape(-1), csc, cost)
    assert same_bits(r.energy_before, before) and same_bits(r.energy, after)
    p = ebq.label(unary.reshape(-1, l), csc, "potts", init=np.zeros(h * w, int))
    np.testing.assert_array_equal(p.labels, r.labels.reshape(-1))


def test_options(rng):
    unary, weights = grid_problem(rng, 15, 15, 6, True)
    default = ebq.label(unary, weights)
    assert default.stop_reason == "converged"
    # The default start is the label of least data cost.
    zero = ebq.label(unary, weights, max_sweeps=0)
    np.testing.assert_array_equal(zero.labels, unary.argmin(axis=2))
    assert zero.sweeps == 0 and zero.stop_reason == "sweep_limit"
    one = ebq.label(unary, weights, max_sweeps=1)
    assert one.sweeps == 1 and one.moves == 6 and one.energy_per_sweep.shape == (1,)
    # A seeded random order repeats; the seed is reported.
    a = ebq.label(unary, weights, random_order=True, seed=7)
    b = ebq.label(unary, weights, random_order=True, seed=7)
    np.testing.assert_array_equal(a.labels, b.labels)
    assert a.seed == 7 and default.seed is None
    unseeded = ebq.label(unary, weights, random_order=True)
    again = ebq.label(unary, weights, random_order=True, seed=unseeded.seed)
    np.testing.assert_array_equal(unseeded.labels, again.labels)


def test_guard_keeps_energy_from_rising(rng):
    import scipy.sparse as sparse

    # A swap move over a pair cost with V(1, 1) = 10 (no semi-metric): the
    # network overstates the current mix of labels and the move would raise
    # the energy from 1 to 5; the guard keeps the old labels.
    unary = np.array([[5, 0], [0, 0]], np.float32)
    pairs = sparse.csc_matrix(np.array([[0, 0], [1, 0]], np.float64))
    table = np.array([[0, 1], [1, 10]], np.float32)
    start = np.array([1, 0])
    free = ebq.label(unary, pairs, table, moves="swap", init=start, max_sweeps=1, guard=False)
    assert (free.energy_before, free.energy) == (1, 5)
    guarded = ebq.label(unary, pairs, table, moves="swap", init=start, max_sweeps=1)
    np.testing.assert_array_equal(guarded.labels, start)
    assert guarded.energy == 1 and guarded.moves_refused == 1
    # On a larger truncated-quadratic problem no guarded sweep raises the energy.
    unary = rng.random((30, 30, 8), dtype=np.float32) * 4
    weights = rng.random((30, 30, 2), dtype=np.float32) * 6
    guarded = ebq.label(unary, weights, "quadratic", truncation=9, max_sweeps=5)
    energies = np.concatenate([[guarded.energy_before], guarded.energy_per_sweep])
    assert (np.diff(energies) <= 0).all()
    assert ebq.pair_cost_properties("quadratic", 8, truncation=9) == {"semi_metric": True, "metric": False}
    assert ebq.pair_cost_properties("linear", 8)["metric"]


def test_general_graph_reads_int64_indices_and_float32_weights(rng):
    unary = rng.random((40, 4), dtype=np.float32)
    csc = random_graph(rng, 40, 0.2)
    wide = csc.copy()
    wide.indices = wide.indices.astype(np.int64)
    wide.indptr = wide.indptr.astype(np.int64)
    single = csc.astype(np.float32)
    reference = ebq.label(unary, csc)
    for matrix in (wide, single, csc.tocsr(), csc.tocoo()):
        r = ebq.label(unary, matrix)
        np.testing.assert_array_equal(r.labels, reference.labels)
        assert same_bits(r.energy, reference.energy)


def test_zero_and_one_site_problems():
    import scipy.sparse as sparse
    r = ebq.label(np.zeros((0, 3), np.float32), sparse.csc_matrix((0, 0)))
    assert r.labels.shape == (0,) and r.energy == 0.0
    r = ebq.label(np.array([[[3, 1, 2]]], np.float32))
    assert r.labels.tolist() == [[1]] and r.energy == 1.0


def test_progress_is_called_after_every_sweep(rng):
    unary, weights = grid_problem(rng, 20, 20, 5, True)
    calls = []
    r = ebq.label(unary, weights, moves="swap", progress=lambda *args: calls.append(args))
    assert [c[0] for c in calls] == list(range(1, r.sweeps + 1))
    assert [c[1] for c in calls] == [float(e) for e in r.energy_per_sweep]
    assert calls[-1][2] == r.moves


def test_keyboard_interrupt_from_progress_stops_the_run(rng):
    unary, weights = grid_problem(rng, 20, 20, 5, True)

    def stop(sweep, energy, moves):
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        ebq.label(unary, weights, progress=stop)

    def fail(sweep, energy, moves):
        raise RuntimeError("from progress")
    with pytest.raises(RuntimeError, match="from progress"):
        ebq.label(unary, weights, progress=fail)
    # The module is still usable afterwards.
    assert ebq.label(unary, weights).stop_reason == "converged"


def many_sweeps(rng):
    """A swap problem of five sweeps, whose gains shrink from 62% to 0.1%."""
    unary, weights = grid_problem(rng, 20, 20, 8, True)
    return dict(unary=unary, pairwise=weights * 3, moves="swap",
                init=rng.integers(0, 8, (20, 20)))


def same_run(a, b):
    """Two results are the same bits but for `time` and `stop_reason`."""
    np.testing.assert_array_equal(a.labels, b.labels)
    assert a.energy_per_sweep.tobytes() == b.energy_per_sweep.tobytes()
    assert [same_bits(getattr(a, f), getattr(b, f))
            for f in ("energy", "energy_before", "data_energy", "pair_energy")] == [True] * 4
    assert (a.sweeps, a.moves) == (b.sweeps, b.moves)


def test_tolerance_ends_the_run_after_a_sweep_that_gains_too_little(rng):
    problem = many_sweeps(rng)
    full = ebq.label(**problem)
    assert full.stop_reason == "converged" and full.sweeps >= 4
    energies = np.concatenate([[full.energy_before], full.energy_per_sweep]).astype(np.float64)
    gains = -np.diff(energies) / np.abs(energies[:-1])  # of each sweep, relative
    for tolerance, sweeps, reason in [
            (0.0, full.sweeps, "converged"),
            (gains[full.sweeps - 2] / 2, full.sweeps, "converged"),
            (gains[full.sweeps - 2] * 1.01, full.sweeps - 1, "tolerance"),
            (gains[1] * 1.01, 2, "tolerance"),
            (10.0, 1, "tolerance"),
            (1e39, 1, "tolerance"),  # beyond float32: the rule is in float64
            (sys.float_info.max, 1, "tolerance")]:
        r = ebq.label(**problem, tolerance=tolerance)
        assert (r.stop_reason, r.sweeps) == (reason, sweeps), tolerance
        same_run(r, ebq.label(**problem, max_sweeps=sweeps))
    same_run(ebq.label(**problem, tolerance=0), full)


def test_a_time_limit_returns_the_labels_of_the_moves_made(rng):
    unary, weights = grid_problem(rng, 8, 7, 5, True)
    right, down = (np.ascontiguousarray(weights[..., k]) for k in (0, 1))

    def wait_past(limit):
        """A progress that waits after the first move until `limit` has passed."""
        start = time.monotonic()

        def progress(sweep, energy, moves):
            if moves == 1 and energy is None:
                # The margin covers the start of label()'s clock after `start`.
                time.sleep(max(0.0, start + limit + 0.1 - time.monotonic()))
        return progress
    # (time limit, progress, moves): passed before the first move; after it.
    for limit, progress, moves in [(1e-9, None, 0), (0.2, wait_past(0.2), 1)]:
        r = ebq.label(unary, weights, time_limit=limit, progress=progress,
                      progress_every="move" if progress else "sweep")
        assert (r.stop_reason, r.moves, r.sweeps, r.energy_per_sweep.shape) == \
               ("time_limit", moves, 0, (0,))
        energy, pair, data = grid_energy(unary, r.labels, "linear", right, down)
        assert same_bits(r.energy, energy) and same_bits(r.pair_energy, pair)
        assert same_bits(r.data_energy, data)
    plain = ebq.label(unary, weights)
    for no_limit in (None, math.inf, 1e6):
        limited = ebq.label(unary, weights, time_limit=no_limit)
        assert limited.stop_reason == plain.stop_reason
        same_run(limited, plain)


class Stop(Exception):
    pass


def test_progress_returning_false_stops_the_run_with_its_result(rng):
    problem = many_sweeps(rng)
    full = ebq.label(**problem)
    right, down = (np.ascontiguousarray(problem["pairwise"][..., k]) for k in (0, 1))

    def after_sweep(n):
        return lambda sweep, energy, moves: False if sweep == n else None

    def after_move(n):
        return lambda sweep, energy, moves: False if moves == n else None

    def numpy_answer(n):
        # A comparison of numpy values: numpy's bool, False from sweep n on.
        return lambda sweep, energy, moves: np.int64(sweep) < n

    def raising(sweep, energy, moves):
        if moves == 5:
            raise Stop
    # (progress, progress_every, stop reason or exception, sweeps, moves);
    # a run of whole sweeps is that of max_sweeps=sweeps.
    cases = [
        (after_sweep(2), "sweep", "cancelled", 2, None),
        (after_move(3), "move", "cancelled", 0, 3),
        (lambda *args: None, "move", "converged", full.sweeps, full.moves),
        (numpy_answer(2), "sweep", "cancelled", 2, None),
        (lambda *args: np.True_, "sweep", "converged", full.sweeps, full.moves),
        (lambda *args: 0, "sweep", "converged", full.sweeps, full.moves),
        (lambda *args: np.int64(0), "sweep", "converged", full.sweeps, full.moves),
        (lambda *args: [], "sweep", "converged", full.sweeps, full.moves),
        (raising, "move", Stop, None, None),
        (raising, "sweep", None, full.sweeps, full.moves),  # called after sweeps only
    ]
    for progress, every, reason, sweeps, moves in cases:
        if reason is Stop:
            with pytest.raises(Stop):
                ebq.label(**problem, progress=progress, progress_every=every)
            continue
        r = ebq.label(**problem, progress=progress, progress_every=every)
        assert (r.stop_reason, r.sweeps) == (reason or full.stop_reason, sweeps)
        energy, pair, data = grid_energy(problem["unary"], r.labels, "linear", right, down)
        assert same_bits(r.energy, energy) and same_bits(r.pair_energy, pair)
        if moves is None or sweeps:
            same_run(r, ebq.label(**problem, max_sweeps=sweeps))
        else:
            assert r.moves == moves


def test_progress_every_move_is_called_after_moves_and_sweeps(rng):
    problem = many_sweeps(rng)
    calls = []
    r = ebq.label(**problem, progress=lambda *args: calls.append(args), progress_every="move")
    assert len(calls) == r.moves + r.sweeps
    done, moves, energies = 0, 0, []
    for sweep, energy, made in calls:
        assert sweep == done + 1  # a move belongs to the sweep in progress
        if energy is None:
            moves += 1
            assert made == moves
        else:
            done += 1
            energies.append(energy)
            assert made == moves
    assert (done, moves) == (r.sweeps, r.moves)
    assert energies == [float(e) for e in r.energy_per_sweep]


def test_ctrl_c_interrupts_a_long_run():
    # A run of several seconds; a timer thread delivers the interrupt to the
    # main thread as Ctrl-C would, and the run must stop long before its end.
    rng = np.random.default_rng(5)
    unary = rng.random((700, 700, 16), dtype=np.float32) * 10
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    import time
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        ebq.label(unary, 3.0, moves="swap", max_sweeps=50)
    timer.join()
    full = ebq.label(unary[:100, :100], 3.0, moves="swap", max_sweeps=50)
    assert full.stop_reason == "converged"
    assert time.monotonic() - start < 30


def test_result_pickles(rng):
    unary, weights = grid_problem(rng, 8, 9, 3, True)
    r = ebq.label(unary, weights)
    back = pickle.loads(pickle.dumps(r))
    np.testing.assert_array_equal(back.labels, r.labels)
    assert back.labels.dtype == np.int32
    assert (back.energy, back.energy_before, back.sweeps, back.moves, back.stop_reason) == \
           (r.energy, r.energy_before, r.sweeps, r.moves, r.stop_reason)
    np.testing.assert_array_equal(back.energy_per_sweep, r.energy_per_sweep)
    assert "energy=" in repr(r)
    assert back == r and not back != r


def test_result_equality_compares_every_field(rng):
    unary, weights = grid_problem(rng, 5, 6, 3, True)
    r = ebq.label(unary, weights)
    other_labels = r.labels.copy()
    other_labels[0, 0] = (other_labels[0, 0] + 1) % 3
    changes = [
        dict(labels=other_labels),
        dict(labels=r.labels.astype(np.int64)),
        dict(labels=r.labels[:, :-1]),
        dict(energy_per_sweep=r.energy_per_sweep[:-1]),
        dict(energy=r.energy + 1),
        dict(time=r.time + 1),
        dict(stop_reason="cancelled"),
        dict(seed=7),
        dict(solver="general" if r.solver == "grid" else "grid"),
        dict(label_energy=1.0),
        dict(labels_used=r.labels_used[:-1]),
    ]
    for change in changes:
        assert dataclasses.replace(r, **change) != r, change
    assert dataclasses.replace(r) == r
    assert r.__eq__(r.labels) is NotImplemented and r != None  # noqa: E711
    with pytest.raises(TypeError):
        hash(r)

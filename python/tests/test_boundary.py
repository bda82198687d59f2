"""The boundary of ebq.label: bad input and its messages, zero copy, memory
exhaustion, leaks."""

import dataclasses
import os
import subprocess
import sys
import textwrap
import tracemalloc
import warnings

import numpy as np
import pytest
import scipy.sparse as sparse

import ebq
from ebq import _native

U = np.ones((4, 5, 3), np.float32)
G = np.ones((6, 3), np.float32)
CSC = sparse.eye(6, format="csc")

BAD_INPUTS = [
    # (arguments, keyword arguments, exception, message fragment)
    ((np.ones((4, 5), "U1"),), {}, TypeError, "unary: expected real numbers"),
    ((np.ones((4, 5, 3), complex),), {}, TypeError, "unary: expected real numbers"),
    ((np.ones(7, np.float32),), {}, ValueError, "unary: expected an (H, W, L)"),
    ((np.ones((4, 5, 0), np.float32),), {}, ValueError, "unary: needs at least one label"),
    ((U, np.ones((4, 5, 3))), {}, ValueError, "pairwise: expected None, a number"),
    ((U, np.ones((4, 4, 2))), {}, ValueError, "pairwise: expected None, a number"),
    ((U, np.ones((4, 5, 4))), {}, ValueError, "pass connectivity=8"),
    ((U, np.ones((4, 5, 2))), {"connectivity": 8}, ValueError, "needs an (H, W, 4) array"),
    ((U, np.full((4, 5, 2), np.nan)), {}, ValueError, "pairwise: weights must be finite numbers"),
    ((U, float("nan")), {}, ValueError, "pairwise: weights must be finite numbers"),
    ((U, CSC), {}, TypeError, "pairwise: a sparse matrix goes with unary of shape (N, L)"),
    ((U,), {"connectivity": 5}, ValueError, "connectivity: expected 4 or 8 (image), 6 or 26 (volume)"),
    ((U,), {"connectivity": 6}, ValueError, "connectivity: 6 is for a volume"),
    ((G, np.eye(6)), {}, TypeError, "pairwise: unary of shape (N, L) is the general-graph form"),
    ((G, sparse.eye(5, format="csc")), {}, ValueError, "pairwise: expected a sparse matrix of shape (6, 6)"),
    ((G, sparse.csc_matrix(np.tril(np.full((6, 6), np.nan), -1))), {}, ValueError,
     "pairwise: weights must be finite numbers"),
    ((G, CSC.astype(complex)), {}, TypeError, "pairwise: expected real weights"),
    ((U, None, "cubic"), {}, ValueError, "pair_cost: unknown pair cost 'cubic'"),
    ((U, None, 3), {}, TypeError, "pair_cost: expected 'potts'"),
    ((U, None, np.ones((2, 2))), {}, ValueError, "pair_cost: a table must have shape (3, 3)"),
    ((U, None, np.full((3, 3), np.nan)), {}, ValueError, "pair_cost: table entries must be finite numbers"),
    ((U, None, np.zeros((3, 3))), {"truncation": 2}, ValueError, "scale and truncation apply"),
    ((U,), {"truncation": -1}, ValueError, "truncation: must be 0 or more"),
    ((U,), {"scale": float("nan")}, ValueError, "scale: must not be NaN"),
    ((U,), {"scale": "2"}, TypeError, "scale: expected a real number"),
    ((U,), {"moves": "jump"}, ValueError, "moves: expected 'expansion' or 'swap'"),
    ((U,), {"solver": "fast"}, ValueError, "solver: expected 'auto', 'grid' or 'general'"),
    ((U,), {"solver": None}, ValueError, "solver: expected 'auto', 'grid' or 'general'"),
    ((G, CSC), {"solver": "grid"}, ValueError, "solver: 'grid' needs a grid form"),
    ((U,), {"max_sweeps": 2.5}, TypeError, "max_sweeps: expected an integer"),
    ((U,), {"init": np.zeros((4, 5))}, TypeError, "init: labels must be integers"),
    ((U,), {"init": np.zeros((5, 4), int)}, ValueError, "init: expected shape (4, 5)"),
    ((U,), {"init": np.full((4, 5), 3)}, ValueError, "init: labels must be from 0 to 2, found 3"),
    ((U,), {"init": np.full((4, 5), -1)}, ValueError, "init: labels must be from 0 to 2, found -1"),
    ((U,), {"seed": -1}, ValueError, "seed: must be from 0"),
    ((U,), {"progress": 3}, TypeError, "progress: expected a callable"),
    ((U,), {"progress": print, "progress_every": "pixel"}, ValueError,
     "progress_every: expected 'sweep' or 'move', got 'pixel'"),
    ((U,), {"progress_every": "move"}, ValueError, "progress_every: applies with progress=callable"),
    ((U,), {"tolerance": -1e-3}, ValueError, "tolerance: must be a finite number, 0 or more, got -0.001"),
    ((U,), {"tolerance": float("inf")}, ValueError, "tolerance: must be a finite number, 0 or more"),
    ((U,), {"tolerance": float("nan")}, ValueError, "tolerance: must not be NaN"),
    ((U,), {"tolerance": None}, TypeError, "tolerance: expected a real number"),
    ((U,), {"time_limit": 0}, ValueError, "time_limit: must be a number of seconds greater than 0"),
    ((U,), {"time_limit": -2.5}, ValueError, "time_limit: must be a number of seconds greater than 0"),
    ((U,), {"time_limit": float("nan")}, ValueError, "time_limit: must not be NaN"),
    ((U,), {"time_limit": True}, TypeError, "time_limit: expected a real number"),
    ((U,), {"time_limit": "1s"}, TypeError, "time_limit: expected a real number"),
    # Values that would make energies NaN or -Inf while reporting success.
    ((U, np.full((4, 5, 2), np.inf)), {}, ValueError, "pairwise: weights must be finite numbers"),
    # Finite values beyond float32 are refused as they are, not taken as Inf
    # (with numpy's overflow warning).
    ((U, np.full((4, 5, 2), 1e39)), {}, ValueError,
     "pairwise: 1e+39 at [0, 0, 0] is beyond float32's range (finite magnitudes up to 3.4028235e+38)"),
    ((U, np.where(np.arange(40).reshape(4, 5, 2) == 13, -1e39, 1.0)), {}, ValueError,
     "pairwise: -1e+39 at [1, 1, 1] is beyond float32's range"),
    ((U, 1e39), {}, ValueError, "pairwise: 1e+39 is beyond float32's range"),
    ((np.where(np.arange(60).reshape(4, 5, 3) == 7, 1e39, U),), {}, ValueError,
     "unary: 1e+39 at [0, 2, 1] is beyond float32's range"),
    ((U, None, np.full((3, 3), 1e39)), {}, ValueError, "pair_cost: 1e+39 at [0, 0] is beyond float32's range"),
    ((U, float("-inf")), {}, ValueError, "pairwise: weights must be finite numbers"),
    ((G, sparse.csc_matrix(np.tril(np.full((6, 6), np.inf), -1))), {}, ValueError,
     "pairwise: weights must be finite numbers"),
    ((U, None, np.full((3, 3), np.inf)), {}, ValueError, "pair_cost: table entries must be finite numbers"),
    ((U,), {"scale": float("inf")}, ValueError, "scale: must be a finite number, 0 or more"),
    ((U,), {"scale": -1.0}, ValueError, "scale: must be a finite number, 0 or more"),
    ((U, 0.0, "quadratic"), {"scale": 1e38}, ValueError, "overflows single precision"),
    ((np.where(np.arange(60).reshape(4, 5, 3) == 7, np.nan, U),), {}, ValueError,
     "unary: must not hold NaN or -Inf"),
    ((np.where(np.arange(60).reshape(4, 5, 3) == 7, -np.inf, U),), {}, ValueError,
     "unary: must not hold NaN or -Inf"),
    # Options that would be ignored, and problems without a finite energy.
    ((U,), {"max_sweeps": -5}, ValueError, "max_sweeps: must be 0 or more, got -5"),
    ((U,), {"seed": 3}, ValueError, "seed: applies with random_order=True"),
    ((np.where(np.arange(60).reshape(4, 5, 3) // 3 == 13, np.inf, U),), {}, ValueError,
     "unary: unary[2, 3, :] is Inf for every label: pixel (2, 3) can take no label"),
    ((np.where(np.arange(18).reshape(6, 3) // 3 == 4, np.inf, G.astype(np.float64)), CSC), {}, ValueError,
     "unary: unary[4, :] is Inf for every label: site 4 can take no label"),
]


@pytest.mark.parametrize("args,kwargs,error,message", BAD_INPUTS)
def test_bad_input_is_refused_with_a_message_naming_the_argument(args, kwargs, error, message):
    with pytest.raises(error) as caught:
        ebq.label(*args, **kwargs)
    assert message in str(caught.value)


def field_of_records(values, tag="u1"):
    """`values` as the float32 field of a structured array: strides of 5
    bytes (with a one-byte tag), so neither aligned nor whole elements."""
    records = np.zeros(values.shape, dtype=[("tag", tag), ("value", "<f4")])
    records["value"] = values
    return records["value"]


def unaligned(values):
    """float32 values at an odd address, with whole-element strides."""
    raw = np.zeros(values.size * 4 + 1, np.uint8)
    out = raw[1:].view(np.float32).reshape(values.shape)
    out[...] = values
    return out


RNG = np.random.default_rng(5)
GRID = RNG.random((6, 7, 4), dtype=np.float32) * 4
WEIGHTS8 = RNG.random((6, 7, 4), dtype=np.float32)
TABLE = np.abs(np.subtract.outer(np.arange(4), np.arange(4))).astype(np.float32)

# Arguments of numpy and Python kinds that mean the same as a plain form:
# (label's arguments, the plain form's arguments).
SAME_AS = [
    (dict(pairwise=WEIGHTS8, connectivity=np.int64(8)), dict(pairwise=WEIGHTS8, connectivity=8)),
    (dict(max_sweeps=np.int32(2), seed=np.uint64(7), random_order=True, threads=np.int8(2)),
     dict(max_sweeps=2, seed=7, random_order=True, threads=2)),
    (dict(scale=np.float32(2.5), truncation=np.int64(2)), dict(scale=2.5, truncation=2.0)),
    (dict(truncation=10**400), dict(truncation=None)),
    (dict(truncation=1e300), dict(truncation=None)),
    (dict(unary=field_of_records(GRID)), dict(unary=GRID.copy())),
    (dict(unary=unaligned(GRID)), dict(unary=GRID.copy())),
    (dict(unary=GRID.astype(">f4")), dict(unary=GRID.copy())),
    (dict(unary=GRID[:, ::-1, ::-1]), dict(unary=np.ascontiguousarray(GRID[:, ::-1, ::-1]))),
    (dict(pair_cost=field_of_records(TABLE)), dict(pair_cost=TABLE.copy())),
    (dict(pair_cost=unaligned(TABLE)), dict(pair_cost=TABLE.copy())),
]


@pytest.mark.parametrize("given,plain", SAME_AS)
def test_other_kinds_of_numbers_and_layouts_give_the_plain_result(given, plain):
    def run(arguments):
        arguments = dict(arguments)
        return ebq.label(arguments.pop("unary", GRID), **arguments)

    got, expected = run(given), run(plain)
    np.testing.assert_array_equal(got.labels, expected.labels)
    assert np.float32(got.energy).tobytes() == np.float32(expected.energy).tobytes()
    assert got.sweeps == expected.sweeps and got.seed == expected.seed


# Integer arguments refuse floats, even whole ones (as Python and numpy do for
# indices), with TypeError naming the argument.
WHOLE_FLOATS = [
    (lambda: ebq.label(GRID, WEIGHTS8, connectivity=8.0), "connectivity: expected an integer"),
    (lambda: ebq.label(GRID, WEIGHTS8, connectivity=np.float64(8)),
     "connectivity: expected an integer"),
    (lambda: ebq.label(G, CSC, connectivity=4.0), "connectivity: expected an integer"),
    (lambda: ebq.label(GRID, max_sweeps=3.0), "max_sweeps: expected an integer"),
    (lambda: ebq.label(GRID, threads=np.float32(2)), "threads: expected an integer"),
    (lambda: ebq.label(GRID, random_order=True, seed=7.0), "seed: expected an integer"),
    (lambda: ebq.label_many([GRID], workers=2.0), "workers: expected an integer"),
    (lambda: ebq.pair_cost_properties("linear", 4.0), "num_labels: expected an integer"),
]


@pytest.mark.parametrize("call,message", WHOLE_FLOATS)
def test_whole_floats_for_integer_arguments_raise_type_error_naming_them(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert message in str(caught.value)


def test_out_of_range_numbers_are_refused_by_name():
    for call, message in ((lambda: ebq.label(GRID, scale=10**400), "scale: must be a finite"),
                          (lambda: ebq.pair_cost_properties("potts", -1), "num_labels: must be"),
                          (lambda: ebq.pair_cost_properties("potts", 2**31), "num_labels: must be")):
        with pytest.raises(ValueError, match=message):
            call()


def test_a_misspelt_or_mistyped_job_field_fails_where_the_job_is_built():
    from ebq._label import _new_job

    costs = np.ones((6, 2), np.float32)
    with pytest.raises(AttributeError, match="mvoes"):
        _new_job(costs, (6,), mvoes="swap")
    with pytest.raises(TypeError):
        _new_job(costs, (6,), max_sweeps=2.5)
    with pytest.raises(ValueError, match="unknown pair_cost 'cubic'"):
        _new_job(costs, (6,), pair_cost="cubic")
    assert _new_job(costs, (2, 3), moves="swap").moves == "swap"


def test_malformed_sparse_matrices_are_refused():
    bad_row = sparse.csc_matrix((np.ones(1), np.array([9]), np.array([0, 1, 1, 1, 1, 1, 1])),
                                shape=(6, 6))
    with pytest.raises(ValueError, match="row index out of range"):
        ebq.label(G, bad_row)


def spy_on_solve(monkeypatch):
    """Records the address of the data costs the core read."""
    seen = []
    solve = _native.solve

    def spy(job):
        raw = solve(job)
        seen.append(raw["data_address"])
        return raw
    monkeypatch.setattr(_native, "solve", spy)
    return seen


def test_float32_c_contiguous_costs_are_read_in_place(monkeypatch):
    seen = spy_on_solve(monkeypatch)
    rng = np.random.default_rng(2)
    grid = rng.random((30, 40, 5), dtype=np.float32)
    graph = rng.random((30, 5), dtype=np.float32)
    ebq.label(grid)
    ebq.label(graph, sparse.eye(30, format="csc"))
    ebq.label(grid.astype(np.float64))
    ebq.label(np.asfortranarray(grid))
    assert seen[0] == grid.ctypes.data
    assert seen[1] == graph.ctypes.data
    assert seen[2] != grid.ctypes.data and seen[3] != grid.ctypes.data


def test_no_copy_is_measured_for_float32_input():
    # 48 MB of data costs: a copy made by numpy (a conversion of the array)
    # would show in its traced allocations; the engine's own memory is not
    # traced, so this checks the boundary only.
    unary = np.zeros((1000, 1000, 12), np.float32)
    unary[..., 0] = 1  # a labelling that converges at once
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        ebq.label(unary, max_sweeps=1)
        in_place = tracemalloc.get_traced_memory()[1]
        tracemalloc.reset_peak()
        ebq.label(unary.astype(np.float64), max_sweeps=1)  # converted: the copy is seen
        converted = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert in_place < 10 * 2**20  # labels (4 MB) and small things
    assert converted > 48 * 2**20


def run_python(code):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=300)


def test_memory_exhaustion_raises_memory_error():
    # In a child whose address space is limited just above what it holds,
    # the engine cannot get the memory of a 4 MP run (about 300 bytes per
    # site) and the call raises MemoryError; the process carries on.
    child = run_python("""
        import resource
        import numpy as np
        import ebq
        unary = np.zeros((2000, 2000, 4), np.float32)
        unary[..., 1:] = 1
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize"))
        limit = (vm + 150 * 1024) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            ebq.label(unary, 1.0)
        except MemoryError as error:
            print("MemoryError:", error)
        small = ebq.label(np.ones((10, 10, 3), np.float32))
        print("still running", small.energy)
    """)
    assert child.returncode == 0, child.stderr
    assert "MemoryError: Not enough memory" in child.stdout
    assert "still running" in child.stdout


def rss_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))


def test_no_leak_over_thousands_of_calls():
    rng = np.random.default_rng(3)
    unary = rng.random((20, 20, 4), dtype=np.float32)
    graph = rng.random((50, 4), dtype=np.float32)
    csc = sparse.random(50, 50, density=0.1, random_state=1, format="csc")
    bad = np.full((20, 20), 9)

    def round_of_calls():
        ebq.label(unary, 2.0, moves="swap")
        ebq.label(graph, csc + csc.T, "potts", connectivity=4)
        ebq.label_many([unary, unary], workers=2)
        with pytest.raises(ValueError):
            ebq.label(unary, init=bad)
        g = ebq.FlowGraph()
        g.add_nodes(10)
        g.add_terminal_weights(np.arange(10), 1.0, 2.0)
        g.maxflow()

    for _ in range(300):
        round_of_calls()
    before = rss_kb()
    for _ in range(3000):
        round_of_calls()
    grown = rss_kb() - before
    assert grown < 4 * 1024, f"resident memory grew by {grown} kB over 3000 rounds"


def test_truncation_without_effect_on_potts_warns():
    """Potts costs are 0 and scale: a truncation of 1 or more changes
    nothing, which is worth a word; one below 1 lowers the costs."""
    plain = ebq.label(GRID, 1.0, "potts", scale=0.5)
    for truncation in (1, 3.5, np.float32(2)):
        with pytest.warns(RuntimeWarning, match="truncation: has no effect with 'potts'"):
            r = ebq.label(GRID, 1.0, "potts", scale=0.5, truncation=truncation)
        assert r == dataclasses.replace(plain, time=r.time)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lowered = ebq.label(GRID, 1.0, "potts", truncation=0.5)
        ebq.label(GRID, 1.0, "potts", truncation=np.inf)
        ebq.label(GRID, 1.0, "linear", truncation=1)
    np.testing.assert_array_equal(lowered.labels, plain.labels)
    assert lowered.pair_energy == plain.pair_energy


def test_sparse_pairwise_only_above_the_diagonal_warns_once():
    """Only entries below the diagonal are pairs: a matrix stored above it
    links nothing, which deserves a warning (and its transpose none)."""
    upper = sparse.csc_matrix(np.triu(np.ones((6, 6)), 1))
    costs = np.tile(np.array([0.0, 1.0, 2.0], np.float32), (6, 1)) + np.eye(6, 3, dtype=np.float32) * 5
    with pytest.warns(RuntimeWarning) as caught:
        alone = ebq.label(costs, upper, "potts")
    assert [str(w.message) for w in caught] == [
        "pairwise: has entries only above the diagonal; only entries below it are read, so no pair "
        "is linked (use scipy.sparse.tril(W, -1) or W.T for a matrix stored above the diagonal)"]
    np.testing.assert_array_equal(alone.labels, costs.argmin(axis=1))
    assert alone.pair_energy == 0
    for quiet in (upper.T, upper + upper.T, sparse.csc_matrix((6, 6))):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            ebq.label(costs, sparse.csc_matrix(quiet), "potts")

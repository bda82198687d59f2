"""Stall detectors for ebq.label: calls with extreme but legal shapes, each
of which takes milliseconds to a few seconds, run in a child process that
is killed at a bound far above that. Work that grows faster than the problem
(a check in L^3, a sweep of L^2 empty swap moves) shows up as a timeout, and
a call that ignores signals cannot hang the test run."""

import os
import subprocess
import sys
import textwrap

import pytest

BOUND_SECONDS = 60

SETUP = """
import numpy as np
import scipy.sparse as sparse
import warnings
import ebq
"""

CASES = {
    # One site with 100,000 labels, every family and both move kinds.
    "one_site_many_labels": """
        L = 100000
        unary = (1 + (np.arange(L) * 7919 % 1000) / 1000).astype(np.float32).reshape(1, 1, L)
        unary[0, 0, 77777] = 0
        for form in ("potts", "linear", "quadratic"):
            assert ebq.pair_cost_properties(form, L) == {"semi_metric": True,
                                                         "metric": form != "quadratic"}, form
            for moves in ("expansion", "swap"):
                r = ebq.label(unary, None, form, moves=moves)
                assert (r.labels[0, 0], r.energy, r.stop_reason) == (77777, 0.0, "converged"), (form, moves)
    """,
    # A table of 2,000 labels on a 2 x 2 image, and its properties.
    "table_of_2000_labels": """
        L = 2000
        a, b = np.meshgrid(np.arange(L), np.arange(L), indexing="ij")
        table = ((a != b) * (1 + (a + b) % 3 / 4)).astype(np.float32)
        unary = np.ones((2, 2, L), np.float32)
        unary[:, :, 1234] = 0
        for moves in ("expansion", "swap"):
            r = ebq.label(unary, None, table, moves=moves)
            assert (r.labels == 1234).all(), moves
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert ebq.pair_cost_properties(table, L) == {"semi_metric": True, "metric": True}
        assert any("metric test" in str(w.message) for w in caught), caught
    """,
    # Two labels over a 10^5 x 10^5 sparse matrix holding three entries.
    "sparse_with_few_entries": """
        n = 100000
        pairs = sparse.csc_matrix(([1.0, 2.0, 0.5], ([1, n - 1, 70000], [0, 0, 5])), shape=(n, n))
        unary = np.zeros((n, 2), np.float32)
        unary[:, 0] = 1
        for moves in ("expansion", "swap"):
            assert (ebq.label(unary, pairs, "potts", moves=moves).labels == 1).all(), moves
    """,
    # 10^7 sites in a strip one site wide, both ways round: one sweep.
    "strip_one_site_wide": """
        n = 10000000
        runs = (np.arange(n) // 1000 % 2).astype(np.float32)
        for shape in ((1, n), (n, 1)):
            unary = np.stack([runs, 1 - runs], axis=1).reshape(shape + (2,))
            r = ebq.label(unary, None, "potts", scale=0.1, max_sweeps=1)
            flat = r.labels.reshape(-1)
            assert (r.sweeps, flat[0], flat[1000], flat[-1]) == (1, 0, 1, int(runs[-1])), shape
    """,
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_extreme_shapes_finish(name):
    script = SETUP + textwrap.dedent(CASES[name])
    try:
        done = subprocess.run([sys.executable, "-c", script], env=os.environ.copy(),
                              capture_output=True, text=True, timeout=BOUND_SECONDS)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{name}: still running after {BOUND_SECONDS} s")
    assert done.returncode == 0, done.stderr

"""ebq.label on volumes, unary of shape (D, H, W, L): the same run, bit for
bit, as the same pairs in a scipy.sparse matrix written from the layers the
docstring states; depth 1 is the image grid; the same bits as ebq_label in
Octave on the axis-reversed arrays; weights read in place; refusals."""

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sparse

import ebq
from ebq import _native
from conftest import OCTAVE, run_octave


@pytest.fixture
def rng():
    return np.random.default_rng(20261221)


# Python's layers as the docstring gives them, (dz, dy, dx) from the voxel
# that stores the weight to the other voxel of the pair.
LAYERS = {
    6: [(0, 0, 1), (0, 1, 0), (1, 0, 0)],
    26: [(0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1), (1, 0, 0), (1, 0, -1), (1, 0, 1),
         (1, -1, 0), (1, 1, 0), (1, -1, -1), (1, -1, 1), (1, 1, -1), (1, 1, 1)],
}


def pairs_matrix(weights, connectivity):
    """Every pair of the volume once, below the diagonal, as CSC."""
    d, h, w, _ = weights.shape
    site = np.arange(d * h * w).reshape(d, h, w)
    rows, cols, vals = [], [], []
    for k, (dz, dy, dx) in enumerate(LAYERS[connectivity]):
        for z, y, x in np.ndindex(d, h, w):
            q = (z + dz, y + dy, x + dx)
            if all(0 <= c < n for c, n in zip(q, (d, h, w))):
                a, b = site[z, y, x], site[q]
                rows.append(max(a, b))
                cols.append(min(a, b))
                vals.append(float(weights[z, y, x, k]))
    m = sparse.csc_matrix((vals, (rows, cols)), shape=(d * h * w,) * 2)
    m.sort_indices()
    return m


def volume_problem(rng, shape, labels, connectivity):
    unary = (rng.integers(0, 200, shape + (labels,)) / 7).astype(np.float32)
    weights = (0.25 * rng.integers(1, 9, shape + (len(LAYERS[connectivity]),))).astype(np.float32)
    # Entries that point outside the volume are never read.
    for k, offset in enumerate(LAYERS[connectivity]):
        for axis, step in enumerate(offset):
            edge = [slice(None)] * 3
            if step:
                edge[axis] = -1 if step > 0 else 0
                weights[tuple(edge) + (k,)] = np.nan
    table = (rng.integers(0, 9, (labels, labels)) / 4).astype(np.float32)
    init = rng.integers(0, labels, shape)
    return unary, weights, table, init


def same_run(a, b, case):
    np.testing.assert_array_equal(a.labels.reshape(-1), b.labels.reshape(-1), err_msg=case)
    for field in ("energy", "energy_before", "pair_energy", "data_energy"):
        assert np.float64(getattr(a, field)).tobytes() == np.float64(getattr(b, field)).tobytes(), \
            f"{case}: {field}"
    np.testing.assert_array_equal(a.energy_per_sweep, b.energy_per_sweep, err_msg=case)
    assert (a.moves, a.moves_refused) == (b.moves, b.moves_refused), case


@pytest.mark.parametrize("shape", [(2, 3, 4), (3, 1, 2), (1, 1, 5), (4, 3, 3)])
@pytest.mark.parametrize("connectivity", [6, 26])
def test_a_volume_runs_as_its_pairs_in_a_sparse_matrix(rng, shape, connectivity):
    unary, weights, table, init = volume_problem(rng, shape, 3, connectivity)
    flat = unary.reshape(-1, 3)
    pairs = pairs_matrix(np.nan_to_num(weights), connectivity)
    unit = pairs_matrix(np.ones_like(weights), connectivity)
    for pairwise, matrix in ((weights, pairs), (None, unit), (2.5, unit * 2.5)):
        for pair_cost, moves in (("potts", "expansion"), (table, "swap"), ("quadratic", "expansion")):
            case = f"{shape}, {connectivity}-connected, {type(pairwise).__name__}, {moves}"
            r = ebq.label(unary, pairwise, pair_cost, moves=moves, init=init,
                          connectivity=connectivity)
            assert r.labels.shape == shape, case
            same_run(r, ebq.label(flat, matrix, pair_cost, moves=moves, init=init.reshape(-1)),
                     case)
    # Other dtypes and layouts of the weights: converted once, the same bits.
    r = ebq.label(unary, weights, table, connectivity=connectivity)
    for other in (weights.astype(np.float64), np.asfortranarray(weights), weights[::-1][::-1]):
        same_run(ebq.label(unary, other, table, connectivity=connectivity), r, "layout")


def test_float32_weights_are_read_in_place(rng, monkeypatch):
    unary, weights, _, _ = volume_problem(rng, (3, 4, 5), 2, 26)
    seen = []
    solve = _native.solve

    def spy(job):
        seen.append(job.layers)
        return solve(job)
    monkeypatch.setattr(_native, "solve", spy)
    ebq.label(unary, weights, "potts", connectivity=26)
    assert np.shares_memory(seen[0], weights)


@pytest.mark.parametrize("connectivity, planar", [(6, 4), (26, 8)])
def test_depth_one_is_the_image_grid(rng, connectivity, planar):
    unary, weights, table, init = volume_problem(rng, (1, 5, 4), 3, connectivity)
    # (The image form checks even the entries it does not read.)
    image_layers = np.nan_to_num(weights[0, :, :, :2 if planar == 4 else 4])
    for moves in ("expansion", "swap"):
        r = ebq.label(unary, weights, table, moves=moves, init=init, connectivity=connectivity)
        i = ebq.label(unary[0], image_layers, table, moves=moves, init=init[0], connectivity=planar)
        same_run(r, i, f"{connectivity} against {planar}, {moves}")


OCTAVE_SCRIPT = r"""
warning('off', 'all');
S = load(input_file);
[L, E, I] = ebq_label(S.unary, S.weights, S.table, 'Init', S.init, 'Connectivity', S.connectivity);
R = struct('labels', L, 'energy', E, 'before', I.EnergyBefore, 'per_sweep', I.EnergyPerSweep);
save('-v6', output_file, '-struct', 'R');
"""


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not installed")
@pytest.mark.parametrize("connectivity", [6, 26])
def test_same_bits_as_ebq_label_in_octave(tmp_path, rng, connectivity):
    # Octave's H x W x D x K volume is Python's (D, W, H, K) array with the
    # volume's axes reversed; the anti-diagonal layer alone (Octave's
    # (i+1, j-1, k) stored at (i, j, k)) sits at the pair's other voxel.
    h, w, d, labels = 4, 3, 5, 3
    unary, weights, table, init = volume_problem(rng, (d, w, h), labels, connectivity)
    octave_unary = np.asfortranarray(unary.transpose(2, 1, 0, 3))
    octave_weights = weights.transpose(2, 1, 0, 3).copy()
    if connectivity == 26:
        # Python's [z, y, x, 3] weighs (x, y)-(x-1, y+1), Octave's
        # (i, j, k, 4) the same pair from i = x - 1, j = y + 1.
        octave_weights[:, :, :, 3] = np.nan
        octave_weights[:-1, 1:, :, 3] = weights[:, :-1, 1:, 3].transpose(2, 1, 0)
    mat = dict(unary=octave_unary, weights=np.asfortranarray(octave_weights), table=table,
               init=(init.transpose(2, 1, 0) + 1).astype(float), connectivity=float(connectivity))
    input_file, output_file = tmp_path / "volume.mat", tmp_path / "result.mat"
    scipy.io.savemat(input_file, mat)
    run_octave(f"input_file = '{input_file}'; output_file = '{output_file}';" + OCTAVE_SCRIPT)
    out = scipy.io.loadmat(output_file)
    r = ebq.label(unary, weights, table, init=init, connectivity=connectivity)
    np.testing.assert_array_equal(out["labels"].transpose(2, 1, 0) - 1, r.labels)
    assert np.float64(out["energy"].item()).tobytes() == np.float64(r.energy).tobytes()
    assert np.float64(out["before"].item()).tobytes() == np.float64(r.energy_before).tobytes()
    np.testing.assert_array_equal(out["per_sweep"].reshape(-1), r.energy_per_sweep)


V = np.ones((2, 3, 4, 3), np.float32)
BLOCKED = V.copy()
BLOCKED[1, 2, 3, :] = np.inf
W6 = np.ones((2, 3, 4, 3), np.float32)
NAN_USED = W6.copy()
NAN_USED[1, 2, 2, 0] = np.nan  # (z, y, x)-(z, y, x+1), inside the volume


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((V,), {"connectivity": 4}, ValueError, "connectivity: 4 is for an image"),
    ((V,), {"connectivity": 8}, ValueError, "connectivity: 8 is for an image"),
    ((np.ones((2, 3, 4, 1)),), {}, ValueError, "has one label, which is pointless"),
    ((V, np.ones((3, 4, 2))), {}, ValueError,
     "pairwise: expected None, a number, or an array of shape (2, 3, 4, 3) or (2, 3, 4, 13)"),
    ((V, np.ones((2, 3, 4, 4))), {}, ValueError, "for a volume of 2 x 3 x 4 voxels"),
    ((V, np.ones((2, 3, 4, 13))), {}, ValueError, "pass connectivity=26"),
    ((V, W6), {"connectivity": 26}, ValueError, "connectivity=26 needs a (D, H, W, 13) array"),
    ((V, NAN_USED), {}, ValueError, "pairwise: weights must be finite numbers"),
    ((V, np.inf), {}, ValueError, "pairwise: weights must be finite numbers"),
    ((V, sparse.eye(24, format="csc")), {}, TypeError,
     "pairwise: a sparse matrix goes with unary of shape (N, L) (the general-graph form), not "
     "with a (D, H, W, L) volume"),
    ((np.broadcast_to(np.float32(0), (100, 1000, 1000, 2)),), {"connectivity": 26}, ValueError,
     "unary: a volume of 100 x 1000 x 1000 voxels has 1289212596 neighbour pairs 26-connected, "
     "more than the 1073741823 a move can hold"),
    ((V,), {"init": np.zeros((4, 3, 2), int)}, ValueError, "init: expected shape (2, 3, 4)"),
    ((BLOCKED,), {}, ValueError, "unary[1, 2, 3, :] is Inf for every label: voxel (1, 2, 3) can take "
     "no label"),
])
def test_bad_volumes_are_refused_naming_the_argument(args, kwargs, error, message):
    with pytest.raises(error) as caught:
        ebq.label(*args, **kwargs)
    assert message in str(caught.value)


@pytest.mark.parametrize("connectivity", [6, 26])
@pytest.mark.parametrize("moves", ["expansion", "swap"])
def test_volumes_run_on_the_grid_solver_with_the_general_solvers_labels(rng, connectivity, moves):
    # Integer costs and weights: every sum is exact, and both solvers report
    # the minimal source side of every move, so whole runs agree exactly. A
    # volume one plane deep takes the grid solver as well.
    for shape in [(9, 5, 6), (1, 7, 9), (5, 1, 1)]:
        unary = rng.integers(0, 40, shape + (4,)).astype(np.float32)
        weights = rng.integers(0, 4, shape + (len(LAYERS[connectivity]),)).astype(np.float32)
        table = rng.integers(0, 9, (4, 4)).astype(np.float32)
        np.fill_diagonal(table, 0)
        runs = {solver: ebq.label(unary, weights, table, moves=moves, solver=solver,
                                  connectivity=connectivity)
                for solver in ("auto", "grid", "general")}
        assert [runs[s].solver for s in runs] == ["grid", "grid", "general"], shape
        same_run(runs["grid"], runs["general"], f"{shape}: grid against general")
        same_run(runs["auto"], runs["grid"], f"{shape}: auto against grid")


def test_a_volume_without_voxels():
    r = ebq.label(np.zeros((2, 0, 3, 2), np.float32), 1.0, "potts", connectivity=26)
    assert r.labels.shape == (2, 0, 3) and r.energy == 0.0
    # No planes, or nothing at all: the same empty run.
    for shape in [(0, 4, 5, 3), (0, 0, 0, 2)]:
        r = ebq.label(np.zeros(shape, np.float32), np.ones(shape[:3] + (3,), np.float32))
        assert r.labels.shape == shape[:3] and r.energy == 0.0, shape


def test_negative_weights_warn_and_unused_entries_are_free(rng):
    unary, weights, _, _ = volume_problem(rng, (2, 3, 4), 2, 6)
    with pytest.warns(RuntimeWarning, match="negative weights"):
        ebq.label(unary, -np.nan_to_num(weights), "potts")
    # Inf where a pair leaves the volume: never read, so accepted.
    free = np.where(np.isnan(weights), np.float32(np.inf), weights)
    same_run(ebq.label(unary, free, "potts"), ebq.label(unary, weights, "potts"), "unused")

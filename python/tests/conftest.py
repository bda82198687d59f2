"""Shared helpers of the ebq tests: plain energy evaluations in the engine's
order, random problems, and the C++ grid tool."""

import os
import shutil
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sparse

REPO = Path(__file__).resolve().parents[2]
OCTAVE = shutil.which("octave-cli")


def plugin_dir():
    """The built Octave plug-ins (Ebbrin.mex, Quellin.mex, ebq_label.mex)."""
    directory = Path(os.environ.get("EBQ_OCTAVE_PLUGIN_DIR", REPO / "build" / "release" / "octave"))
    if not (directory / "Ebbrin.mex").is_file():
        pytest.fail(f"no Ebbrin.mex in {directory}: build the Octave plug-ins "
                    f"(or set EBQ_OCTAVE_PLUGIN_DIR)")
    return directory


def run_octave(script, timeout=300):
    """Runs an Octave script with the plug-ins on the path."""
    subprocess.run([OCTAVE, "--norc", "--no-history", "--no-window-system", "--quiet", "--eval",
                    f"addpath('{plugin_dir()}'); " + script], check=True, timeout=timeout)


def sequential_sum(values):
    """The float32 terms widened to float64 and summed first to last (np.sum
    would pair terms up), as ebq.label's figures are summed."""
    values = np.asarray(values, dtype=np.float32).reshape(-1).astype(np.float64)
    return np.float64(0) if values.size == 0 else np.add.accumulate(values)[-1]


def family_cost(form, a, b, scale=1.0, truncation=np.inf):
    """scale * min(distance, truncation) in float32, elementwise."""
    d = np.abs(np.asarray(a, np.int64) - np.asarray(b, np.int64)).astype(np.float32)
    distance = {"potts": (d != 0).astype(np.float32), "linear": d, "quadratic": d * d}[form]
    return np.float32(scale) * np.minimum(distance, np.float32(truncation))


def data_sum(unary2d, labels):
    """Data energy: sites ascending."""
    return sequential_sum(unary2d[np.arange(labels.size), labels.reshape(-1)])


def grid_energy(unary, labels, form, right=None, down=None, scale=1.0, truncation=np.inf):
    """Energy of a 4-connected (H, W) grid labelling in the engine's order:
    site after site (row-major), each site's smaller neighbours in list
    order (left, then up), cost * weight in float32, summed in float64; then
    the data sum; total = data + pair."""
    h, w, _ = unary.shape
    lab = labels.reshape(h, w)
    ones = np.ones((h, w), np.float32)
    right = ones if right is None else right.reshape(h, w).astype(np.float32)
    down = ones if down is None else down.reshape(h, w).astype(np.float32)
    left_term = np.zeros((h, w), np.float32)
    up_term = np.zeros((h, w), np.float32)
    left_term[:, 1:] = family_cost(form, lab[:, 1:], lab[:, :-1], scale, truncation) * right[:, :-1]
    up_term[1:, :] = family_cost(form, lab[1:, :], lab[:-1, :], scale, truncation) * down[:-1, :]
    pair = sequential_sum(np.stack([left_term, up_term], axis=-1))
    data = data_sum(unary.reshape(h * w, -1), lab)
    return data + pair, pair, data


def neighbor_lists(csc, num_sites):
    """Each site's neighbours (site, weight) in the engine's list order: the
    pairs below the diagonal taken column by column, appended to both
    sites; a list is read in chunks of four, newest chunk first."""
    csc = csc.tocsc()
    lists = [[] for _ in range(num_sites)]
    for j in range(num_sites):
        for k in range(csc.indptr[j], csc.indptr[j + 1]):
            r = int(csc.indices[k])
            if r > j:
                weight = np.float32(csc.data[k])
                lists[r].append((j, weight))
                lists[j].append((r, weight))
    ordered = []
    for entries in lists:
        chunks = [entries[i:i + 4] for i in range(0, len(entries), 4)]
        ordered.append([e for chunk in reversed(chunks) for e in chunk])
    return ordered


def graph_energy(unary2d, labels, csc, cost):
    """Energy of a general-graph labelling in the engine's order, float32
    terms summed in float64; cost(a, b) gives the float32 pair cost of the
    larger site's label a and the smaller site's label b."""
    terms = []
    for s, entries in enumerate(neighbor_lists(csc, labels.size)):
        for t, weight in entries:
            if t < s:
                terms.append(np.float32(cost(labels[s], labels[t])) * weight)
    pair = sequential_sum(np.array(terms, np.float32))
    data = data_sum(unary2d, labels)
    return data + pair, pair, data


def random_graph(rng, n, density, integer=False):
    """A symmetric scipy CSC matrix of positive weights."""
    a = sparse.random(n, n, density=density, random_state=rng, format="csc",
                      data_rvs=(lambda k: rng.integers(1, 5, k)) if integer else None)
    a = sparse.tril(a, -1) + sparse.tril(a, -1).T
    return a.tocsc()


def grid_csc(h, w, right=None, down=None):
    """The sparse matrix of a row-major (h, w) 4-connected grid."""
    s = np.arange(h * w).reshape(h, w)
    right = np.ones((h, w)) if right is None else right
    down = np.ones((h, w)) if down is None else down
    rows = np.concatenate([s[:, 1:].ravel(), s[1:, :].ravel()])
    cols = np.concatenate([s[:, :-1].ravel(), s[:-1, :].ravel()])
    vals = np.concatenate([right[:, :-1].ravel(), down[:-1, :].ravel()]).astype(np.float64)
    m = sparse.coo_matrix((vals, (rows, cols)), shape=(h * w, h * w))
    return (m + m.T).tocsc()


def label_grid_tool():
    path = os.environ.get("EBQ_LABEL_GRID_TOOL")
    if path is None:
        candidate = REPO / "build" / "release" / "python" / "tests" / "ebq_label_grid_tool"
        path = str(candidate)
    if not Path(path).is_file():
        pytest.fail(f"the C++ grid tool was not built: {path} (set EBQ_LABEL_GRID_TOOL)")
    return path


def run_grid_tool(tmp_path, unary, right, down, form, moves, max_sweeps, guard, scale=1.0,
                  truncation=np.inf, repeats=1):
    """Runs the C++ core on an (H, W, L) grid; returns (labels, before, after, seconds)."""
    h, w, l = unary.shape
    problem = tmp_path / "problem.bin"
    result = tmp_path / "result.bin"
    weighted = right is not None
    header = struct.pack("<9i2f", h, w, l, int(weighted), 0 if moves == "expansion" else 1,
                         max_sweeps, ("potts", "linear", "quadratic").index(form), int(guard),
                         repeats, scale, truncation)
    with open(problem, "wb") as f:
        f.write(header)
        f.write(np.ascontiguousarray(unary, np.float32).tobytes())
        if weighted:
            f.write(np.ascontiguousarray(right, np.float32).tobytes())
            f.write(np.ascontiguousarray(down, np.float32).tobytes())
    subprocess.run([label_grid_tool(), str(problem), str(result)], check=True)
    raw = result.read_bytes()
    labels = np.frombuffer(raw[:4 * h * w], np.int32).reshape(h, w)
    before, after = np.frombuffer(raw[4 * h * w:4 * h * w + 16], np.float64)
    seconds = np.frombuffer(raw[4 * h * w + 16:], np.float64)
    return labels, before, after, seconds


def same_bits(a, b):
    """Equal as float64 bit patterns (NaN equal to the same NaN)."""
    return np.float64(a).tobytes() == np.float64(b).tobytes()

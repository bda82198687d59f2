#!/usr/bin/env python3
"""Benchmark of volumes from Python (not a test; prints figures).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/volume_bench.py [--runs 3] [--quick]
        [--parts flow,cpp,scipy,label]

The volume: binary_blobs(length=256, n_dim=3, volume_fraction=0.3, seed=1)
cropped to 128 planes (128 x 256 x 256 = 8.4 M voxels), Gaussian noise of
standard deviation 0.35, data terms the negative log-likelihoods under two
Gaussians (means 0 and 1, the noise's deviation), contrast weights from
ebq.grid_weights (lam 2). Every run is a process of its own, so that its
peak resident memory is its own; runs of different cases alternate and the
medians are printed. Memory is the peak resident set above the inputs (the
data terms and weights, made before the peak is reset), per voxel.

flow   ebq.FlowGraph built with its grid helpers (add_grid_nodes,
       add_grid_terminal_weights, one add_grid_edges call per layer of the
       weights) and solved, 6- and 26-connected; beside it GridFlowGraph on
       the same arrays. Build time, max-flow time, bytes per voxel.
cpp    the same 6-connected build in C++ (bench/flowgraph_grid_build_bench,
       --form direction), alternating with the Python build: with its
       weights in the layout the Python build reads (--layers interleaved:
       the three layers side by side, as ebq.grid_weights returns them) and
       in three arrays of their own.
scipy  scipy.sparse.csgraph.maximum_flow on the same graph with integer
       capacities (100 x the costs, rounded) at sizes it finishes (up to
       the whole volume 6-connected, 64 x 128 x 128 26-connected), against
       ebq.FlowGraph on the same integers: the flows agree; the times.
label  a 4-label expansion (Potts) on a 128^3 volume of four classes, grid
       form (unary (D, H, W, 4), weights (D, H, W, 3|13)) on its default
       solver (the grid max-flow) and on solver="general", against the same
       volume as (N, 4) costs and a sparse Pairwise, one thread: time,
       energy, bytes per voxel above the inputs.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[1]
CPP_BUILD = REPO / "build" / "release" / "bench" / "flowgraph_grid_build_bench"
NOISE = 0.35
LAM = 2.0
# (dz, dy, dx) of the layers of ebq.grid_weights, in their order.
OFFSETS = {
    6: [(0, 0, 1), (0, 1, 0), (1, 0, 0)],
    26: [(0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1), (1, 0, 0),
         (1, 0, -1), (1, 0, 1), (1, -1, 0), (1, 1, 0), (1, -1, -1), (1, -1, 1), (1, 1, -1), (1, 1, 1)],
}


# ---- inputs, made once and cached as .npy files -------------------------------------


def two_class_volume(cache, depth, side):
    path = Path(cache) / f"two_{depth}_{side}.npy"
    if not path.exists():
        from skimage.data import binary_blobs
        truth = binary_blobs(length=side, n_dim=3, volume_fraction=0.3, seed=1)[:depth]
        noisy = truth + np.random.default_rng(1).normal(0.0, NOISE, truth.shape)
        np.save(path, noisy)
    return np.load(path)


def four_class_volume(cache, side):
    path = Path(cache) / f"four_{side}.npy"
    if not path.exists():
        from skimage.data import binary_blobs
        truth = binary_blobs(length=side, n_dim=3, volume_fraction=0.3, seed=1).astype(np.int32)
        truth += 2 * binary_blobs(length=side, n_dim=3, volume_fraction=0.4, seed=2)
        noisy = truth + np.random.default_rng(2).normal(0.0, NOISE, truth.shape)
        np.save(path, noisy)
    return np.load(path)


def data_costs(noisy, classes):
    means = np.arange(classes, dtype=np.float64)
    return ((noisy[..., np.newaxis] - means) ** 2 / (2 * NOISE ** 2)).astype(np.float32)


def structure_of(offset):
    s = np.zeros((3, 3, 3), np.float32)
    s[tuple(1 + d for d in offset)] = 1
    return s


def pair_lists(shape, offsets):
    """(first, second, layer) site numbers of every pair inside the grid, in
    layer order, each layer in C order of its first site."""
    sites = np.arange(int(np.prod(shape)), dtype=np.int64).reshape(shape)
    firsts, seconds, layers = [], [], []
    for k, offset in enumerate(offsets):
        a = tuple(slice(max(0, -d), n - max(0, d)) for n, d in zip(shape, offset))
        b = tuple(slice(max(0, d), n - max(0, -d)) for n, d in zip(shape, offset))
        firsts.append(sites[a].ravel())
        seconds.append(sites[b].ravel())
        layers.append(np.full(firsts[-1].size, k, np.int8))
    return np.concatenate(firsts), np.concatenate(seconds), np.concatenate(layers)


# ---- one case in this process ---------------------------------------------------------


def status_kib(key):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise KeyError(key)


def reset_peak():
    """Resets VmHWM to the current resident set; returns it in bytes."""
    Path("/proc/self/clear_refs").write_text("5")
    return status_kib("VmRSS") * 1024


def above(base):
    return status_kib("VmHWM") * 1024 - base


def child_flow(cache, connectivity, form, depth, side):
    import ebq
    noisy = two_class_volume(cache, depth, side)
    costs = data_costs(noisy, 2)
    source, sink = np.ascontiguousarray(costs[..., 1]), np.ascontiguousarray(costs[..., 0])
    weights = ebq.grid_weights(noisy, connectivity, lam=LAM)
    del noisy, costs
    base = reset_peak()
    start = time.perf_counter()
    if form == "flowgraph":
        graph = ebq.FlowGraph()
        nodes = graph.add_grid_nodes(source.shape)
        graph.add_grid_terminal_weights(nodes, source, sink)
        for k, offset in enumerate(OFFSETS[connectivity]):
            graph.add_grid_edges(nodes, weights[..., k], structure=structure_of(offset), symmetric=True)
    else:
        graph = ebq.GridFlowGraph(source.shape, connectivity)
        graph.set_terminal_weights(source, sink)
        for k in range(weights.shape[-1]):
            graph.set_edges(k, weights[..., k])
    built = time.perf_counter()
    flow = graph.maxflow()
    solved = time.perf_counter()
    segments = graph.grid_segments(nodes) if form == "flowgraph" else graph.segments()
    return dict(build=built - start, maxflow=solved - built, flow=flow, peak=above(base) / source.size,
                foreground=float(segments.mean()))


def integer_graph(cache, depth, side, connectivity):
    """Integer terminal and edge capacities of the cropped volume."""
    import ebq
    noisy = two_class_volume(cache, 128, 256)[:depth, :side, :side]
    costs = data_costs(noisy, 2)
    source = np.rint(100 * costs[..., 1]).astype(np.int32)
    sink = np.rint(100 * costs[..., 0]).astype(np.int32)
    weights = np.rint(100 * ebq.grid_weights(noisy, connectivity, lam=LAM)).astype(np.int32)
    return source, sink, weights


def child_integer(cache, connectivity, depth, side, peer):
    source, sink, weights = integer_graph(cache, depth, side, connectivity)
    if peer == "scipy":
        import scipy.sparse as sparse
        from scipy.sparse.csgraph import maximum_flow
        n = source.size
        first, second, layer = pair_lists(source.shape, OFFSETS[connectivity])
        caps = weights.reshape(n, -1)[first, layer]
        idx = np.arange(n)
        rows = np.concatenate([np.full(n, n), idx, first, second])
        cols = np.concatenate([idx, np.full(n, n + 1), second, first])
        vals = np.concatenate([source.ravel(), sink.ravel(), caps, caps]).astype(np.int32)
        keep = vals > 0
        graph = sparse.csr_matrix((vals[keep], (rows[keep], cols[keep])), shape=(n + 2, n + 2))
        start = time.perf_counter()
        flow = maximum_flow(graph, n, n + 1).flow_value
        return dict(maxflow=time.perf_counter() - start, flow=float(flow))
    import ebq
    graph = ebq.FlowGraph()
    nodes = graph.add_grid_nodes(source.shape)
    graph.add_grid_terminal_weights(nodes, source.astype(np.float32), sink.astype(np.float32))
    for k, offset in enumerate(OFFSETS[connectivity]):
        graph.add_grid_edges(nodes, weights[..., k].astype(np.float32), structure=structure_of(offset))
    start = time.perf_counter()
    flow = graph.maxflow()
    return dict(maxflow=time.perf_counter() - start, flow=float(flow))


def child_label(cache, connectivity, form, side):
    import ebq
    noisy = four_class_volume(cache, side)
    unary = data_costs(noisy, 4)
    weights = ebq.grid_weights(noisy, connectivity, lam=LAM)
    shape = noisy.shape
    del noisy
    if form in ("grid", "general"):
        args = (unary, weights)
        kwargs = dict(connectivity=connectivity, solver="auto" if form == "grid" else "general")
    else:
        import scipy.sparse as sparse
        n = int(np.prod(shape))
        first, second, layer = pair_lists(shape, OFFSETS[connectivity])
        values = weights.reshape(n, -1)[first, layer].astype(np.float64)
        # Every pair once, below the diagonal: (larger site, smaller site).
        pairwise = sparse.csc_matrix((values, (np.maximum(first, second), np.minimum(first, second))),
                                     shape=(n, n))
        del first, second, layer, values, weights
        args = (unary.reshape(n, 4), pairwise)
        kwargs = {}
    base = reset_peak()
    start = time.perf_counter()
    result = ebq.label(*args, "potts", threads=1, **kwargs)
    seconds = time.perf_counter() - start
    return dict(time=seconds, energy=float(result.energy), sweeps=result.sweeps,
                peak=above(base) / int(np.prod(shape)), solver=result.solver)


def run_child(args):
    kind, rest = args.child.split(":", 1)
    p = rest.split(",")
    if kind == "flow":
        out = child_flow(args.cache, int(p[0]), p[1], int(p[2]), int(p[3]))
    elif kind == "integer":
        out = child_integer(args.cache, int(p[0]), int(p[1]), int(p[2]), p[3])
    else:
        out = child_label(args.cache, int(p[0]), p[1], int(p[2]))
    print(json.dumps(out))


# ---- the parent: alternating runs, medians --------------------------------------------


def spawn(cache, case):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, __file__, "--cache", cache, "--child", case], check=True,
                         capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def alternate(cache, cases, runs):
    """Runs every case `runs` times, one round of all cases after another."""
    results = {case: [] for case in cases}
    for _ in range(runs):
        for case in cases:
            results[case].append(spawn(cache, case))
    return results


def median(rows, key):
    return statistics.median(r[key] for r in rows)


def part_flow(cache, runs, depth, side):
    print(f"flow: two classes, {depth} x {side} x {side} = {depth * side * side / 1e6:.1f} M voxels, "
          f"one thread, medians of {runs}")
    cases = [f"flow:{c},{form},{depth},{side}" for c in (6, 26) for form in ("flowgraph", "gridflow")]
    results = alternate(cache, cases, runs)
    for case in cases:
        rows = results[case]
        c, form = case.split(":")[1].split(",")[:2]
        name = "FlowGraph helpers" if form == "flowgraph" else "GridFlowGraph    "
        print(f"   {c:>2}-connected {name}: build {median(rows, 'build'):.3f} s, max-flow "
              f"{median(rows, 'maxflow'):.3f} s, peak above the inputs {median(rows, 'peak'):.1f} B/voxel, "
              f"flow {rows[0]['flow']:.6g}, foreground {rows[0]['foreground']:.3f}")
    return results


def part_cpp(cache, runs, depth, side):
    if not CPP_BUILD.exists():
        print(f"cpp: {CPP_BUILD} is not built; skipped")
        return
    print(f"cpp: the 6-connected FlowGraph build of {depth} x {side} x {side}, C++ against Python, "
          f"alternating, medians of {runs}")
    layouts = ("interleaved", "separate")
    python, cpp = [], {layers: [] for layers in layouts}
    for _ in range(runs):
        python.append(spawn(cache, f"flow:6,flowgraph,{depth},{side}")["build"])
        for layers in layouts:
            out = subprocess.run([str(CPP_BUILD), "--depth", str(depth), "--height", str(side),
                                  "--width", str(side), "--form", "direction", "--layers", layers,
                                  "--runs", "1"], check=True, capture_output=True, text=True).stdout
            # the program prints the build seconds first on each run's line
            cpp[layers].append(float(out.split()[0]) if out.split() else float("nan"))
    p = statistics.median(python)
    c, s = (statistics.median(cpp[layers]) for layers in layouts)
    print(f"   Python {p:.3f} s; C++ {c:.3f} s with the layers side by side as Python reads them "
          f"(Python / C++ {p / c:.3f}), {s:.3f} s from three arrays ({p / s:.3f})")


def part_scipy(cache, sizes):
    print("scipy: maximum_flow on the same graph, integer capacities (100 x, rounded), one run each")
    for depth, side, connectivities in sizes:
        for connectivity in connectivities:
            ours = spawn(cache, f"integer:{connectivity},{depth},{side},ebq")
            peer = spawn(cache, f"integer:{connectivity},{depth},{side},scipy")
            assert ours["flow"] == peer["flow"], (ours, peer)
            print(f"   {depth} x {side} x {side}, {connectivity:>2}-connected: FlowGraph {ours['maxflow']:.3f} s, "
                  f"scipy {peer['maxflow']:.3f} s, ours / scipy {ours['maxflow'] / peer['maxflow']:.4f} "
                  f"(flow {ours['flow']:.0f})")


def part_label(cache, runs, side):
    print(f"label: four classes, {side}^3 voxels, Potts, expansion, one thread, medians of {runs}")
    for connectivity in (6, 26):
        cases = [f"label:{connectivity},{form},{side}" for form in ("grid", "general", "sparse")]
        results = alternate(cache, cases, runs)
        grid, general, sparse = (results[case] for case in cases)
        print(f"   {connectivity:>2}-connected, grid form on the {grid[0]['solver']} solver: "
              f"{median(grid, 'time'):.2f} s, {median(grid, 'peak'):.1f} B/voxel; on the general "
              f"solver {median(general, 'time'):.2f} s, {median(general, 'peak'):.1f} B/voxel; "
              f"sparse {median(sparse, 'time'):.2f} s, {median(sparse, 'peak'):.1f} B/voxel")
        print(f"      grid / sparse peak {median(grid, 'peak') / median(sparse, 'peak'):.3f}; "
              f"general / grid time {median(general, 'time') / median(grid, 'time'):.2f}x; "
              f"energies {grid[0]['energy']:.7g} / {general[0]['energy']:.7g} / "
              f"{sparse[0]['energy']:.7g}, sweeps {grid[0]['sweeps']} / {general[0]['sweeps']} / "
              f"{sparse[0]['sweeps']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="a 32 x 64 x 64 volume, 64^3 labelling")
    parser.add_argument("--parts", default="flow,cpp,scipy,label")
    parser.add_argument("--cache", help=argparse.SUPPRESS)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_child(args)
        return
    depth, side, label_side = (32, 64, 64) if args.quick else (128, 256, 128)
    sizes = [(32, 64, (6, 26))] if args.quick else [(32, 64, (6, 26)), (64, 128, (6, 26)), (128, 256, (6,))]
    parts = args.parts.split(",")
    with tempfile.TemporaryDirectory() as cache:
        print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
        if "flow" in parts:
            part_flow(cache, args.runs, depth, side)
        if "cpp" in parts:
            part_cpp(cache, args.runs, depth, side)
        if "scipy" in parts:
            part_scipy(cache, sizes)
        if "label" in parts:
            part_label(cache, args.runs, label_side)
        print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()

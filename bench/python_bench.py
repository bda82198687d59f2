#!/usr/bin/env python3
"""Benchmarks of the Python package (not a test; prints figures).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--quick]

1. ebq.label on a 1 MP photograph, 16 labels, grid form, against the same
   run of the core from C++ (build/release/python/tests/ebq_label_grid_tool),
   runs interleaved, medians compared.
2. ebq.FlowGraph on photo grids with integer capacities against
   scipy.sparse.csgraph.maximum_flow (1 MP) and networkx's preflow_push
   (0.25 MP); the ratio ours / peer of the max-flow times.
3. label_many on 16 images of 0.25 MP with 1, 2, 4, 8, 16 workers and one
   per usable core, each problem on one thread, then one worker per core
   with problems on two threads: speed-up over one worker (--only many runs
   this part alone).
4. The cost of a call: microseconds per ebq.label on an 8 x 8 grid of 3
   labels (one sweep), per ebq.ebbrin on 16 sites, and per problem of
   label_many on 256 such grids, where the argument checks and the job
   dominate (--only calls runs this part alone).
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "examples" / "python"))
from label_folder_dask import grid_problem  # noqa: E402

import ebq  # noqa: E402

PHOTOS = [REPO / "examples" / "data" / name for name in ("fruits.jpg", "home.jpg", "smarties.png")]


def photo(path, megapixels):
    """The photograph resized to about `megapixels`, as RGB pixels."""
    with Image.open(path) as image:
        image = image.convert("RGB")
        scale = (megapixels * 1e6 / (image.width * image.height)) ** 0.5
        size = (max(1, round(image.width * scale)), max(1, round(image.height * scale)))
        return np.asarray(image.resize(size, Image.BILINEAR))


def cpp_label(tool, unary, weights, sweeps, workdir):
    """One run of the C++ tool; returns its seconds for ebq::label alone."""
    h, w, l = unary.shape
    problem, result = Path(workdir) / "problem.bin", Path(workdir) / "result.bin"
    with open(problem, "wb") as f:
        f.write(struct.pack("<9i2f", h, w, l, 1, 0, sweeps, 1, 1, 1, 1.0, 2.0))
        f.write(unary.tobytes())
        f.write(np.ascontiguousarray(weights[..., 0]).tobytes())
        f.write(np.ascontiguousarray(weights[..., 1]).tobytes())
    subprocess.run([tool, str(problem), str(result)], check=True)
    raw = result.read_bytes()
    labels = np.frombuffer(raw[:4 * h * w], np.int32).reshape(h, w)
    energy = np.frombuffer(raw[4 * h * w + 8:4 * h * w + 16], np.float64)[0]
    return np.frombuffer(raw[4 * h * w + 16:], np.float64)[0], labels, energy


def bench_label(tool, repeats, sweeps):
    pixels = photo(PHOTOS[0], 1.0)
    unary, weights = grid_problem(pixels, 16)
    print(f"1. ebq.label vs C++: fruits {unary.shape[1]} x {unary.shape[0]}, 16 labels, "
          f"expansion, truncated linear, {sweeps} sweeps at most, {repeats} interleaved runs")
    py_times, core_times, cpp_times = [], [], []
    with tempfile.TemporaryDirectory() as workdir:
        for _ in range(repeats):
            start = time.perf_counter()
            r = ebq.label(unary, weights, "linear", truncation=2, max_sweeps=sweeps)
            py_times.append(time.perf_counter() - start)
            core_times.append(r.time)
            seconds, labels, energy = cpp_label(tool, unary, weights, sweeps, workdir)
            cpp_times.append(seconds)
            assert (labels == r.labels).all() and energy == np.float32(r.energy), "results differ"
    py, cpp = statistics.median(py_times), statistics.median(cpp_times)
    core = statistics.median(core_times)
    print(f"   Python {py:.3f} s (call to return; the core's own time {core:.3f} s), "
          f"C++ {cpp:.3f} s (ebq::label), ratio {py / cpp:.3f}; same labels and energy")


def integer_grid(pixels):
    """Two-means terminal capacities and contrast edge capacities, integers."""
    grey = pixels.astype(np.float64).mean(axis=2) / 255
    low, high = np.percentile(grey, 25), np.percentile(grey, 75)
    source = np.rint(100 * np.abs(grey - high)).astype(np.int32)
    sink = np.rint(100 * np.abs(grey - low)).astype(np.int32)
    weights = np.zeros(grey.shape + (2,), np.int32)
    weights[:, :-1, 0] = np.rint(30 * np.exp(-np.diff(grey, axis=1) ** 2 / 0.02))
    weights[:-1, :, 1] = np.rint(30 * np.exp(-np.diff(grey, axis=0) ** 2 / 0.02))
    return source, sink, weights


def ours(source, sink, weights):
    g = ebq.FlowGraph()
    nodes = g.add_nodes(source.size).reshape(source.shape)
    g.add_grid_terminal_weights(nodes, source, sink)
    g.add_grid_edges(nodes, weights)
    start = time.perf_counter()
    flow = g.maxflow()
    return flow, time.perf_counter() - start


def edge_list(source, sink, weights):
    h, w = source.shape
    n = h * w
    s = np.arange(n).reshape(h, w)
    tails = np.concatenate([s[:, :-1].ravel(), s[:-1, :].ravel()])
    heads = np.concatenate([s[:, 1:].ravel(), s[1:, :].ravel()])
    caps = np.concatenate([weights[:, :-1, 0].ravel(), weights[:-1, :, 1].ravel()])
    idx = np.arange(n)
    rows = np.concatenate([np.full(n, n), idx, tails, heads])
    cols = np.concatenate([idx, np.full(n, n + 1), heads, tails])
    vals = np.concatenate([source.ravel(), sink.ravel(), caps, caps]).astype(np.int32)
    keep = vals > 0
    return n, rows[keep], cols[keep], vals[keep]


def scipy_flow(source, sink, weights):
    import scipy.sparse as sparse
    from scipy.sparse.csgraph import maximum_flow
    n, rows, cols, vals = edge_list(source, sink, weights)
    graph = sparse.csr_matrix((vals, (rows, cols)), shape=(n + 2, n + 2))
    start = time.perf_counter()
    flow = maximum_flow(graph, n, n + 1).flow_value
    return flow, time.perf_counter() - start


def networkx_flow(source, sink, weights):
    import networkx as nx
    from networkx.algorithms.flow import preflow_push
    n, rows, cols, vals = edge_list(source, sink, weights)
    g = nx.DiGraph()
    g.add_weighted_edges_from(zip(rows.tolist(), cols.tolist(), vals.tolist()), weight="capacity")
    start = time.perf_counter()
    flow = nx.maximum_flow_value(g, n, n + 1, flow_func=preflow_push)
    return flow, time.perf_counter() - start


def bench_flow(repeats):
    print("2. FlowGraph max-flow vs peers (integer capacities, 4-connected photo grids; "
          "median max-flow time, graph building excluded)")
    for megapixels, peer_name, peer, peer_repeats in ((1.0, "scipy maximum_flow", scipy_flow, repeats),
                                                      (0.25, "networkx preflow_push", networkx_flow, 1)):
        for path in PHOTOS:
            source, sink, weights = integer_grid(photo(path, megapixels))
            mine = [ours(source, sink, weights) for _ in range(repeats)]
            theirs = [peer(source, sink, weights) for _ in range(peer_repeats)]
            assert all(m[0] == theirs[0][0] for m in mine), "flow values differ"
            t_ours = statistics.median(m[1] for m in mine)
            t_peer = statistics.median(t[1] for t in theirs)
            print(f"   {path.name:13s} {megapixels:4.2f} MP: ours {t_ours:.3f} s, {peer_name} "
                  f"{t_peer:.3f} s, ours / peer {t_ours / t_peer:.4f} (flow {int(mine[0][0])})")


def bench_many(sweeps):
    cores = len(os.sched_getaffinity(0))
    rng = np.random.default_rng(1)
    problems = []
    for k in range(16):
        pixels = photo(PHOTOS[k % 3], 0.25)
        if k >= 3:  # distinct images: mirrored and with a little noise
            pixels = pixels[:, ::-1] if k % 2 else pixels
            pixels = np.clip(pixels + rng.normal(0, 4, pixels.shape), 0, 255).astype(np.uint8)
        unary, weights = grid_problem(pixels, 16)
        problems.append(dict(unary=unary, pairwise=weights, pair_cost="linear", truncation=2,
                             max_sweeps=sweeps))
    # Up to the usable cores and 16 (label_many never starts more workers
    # than hardware threads); last, the default workers with problems on
    # 2 threads each, which oversubscribes the cores.
    counts = sorted({w for w in (1, 2, 4, 8, 16) if w <= max(cores, 16)} | {cores})
    print(f"3. label_many: 16 images of 0.25 MP, 16 labels, {sweeps} sweeps at most "
          f"(default workers: {cores})")
    reference = None
    for workers, threads in [(w, 1) for w in counts] + [(cores, 2)]:
        start = time.perf_counter()
        results = ebq.label_many([dict(p, threads=threads) for p in problems], workers=workers)
        elapsed = time.perf_counter() - start
        if reference is None:
            reference = (elapsed, [r.labels for r in results])
        assert all((a == b).all() for a, b in zip(reference[1], (r.labels for r in results)))
        speedup = reference[0] / elapsed
        print(f"   {workers} worker(s) x {threads} thread(s): {elapsed:.2f} s, speed-up "
              f"{speedup:.2f} ({speedup / min(workers, cores):.2f} x usable workers)")


def per_call(function, calls):
    """Microseconds per call of `function`, the median of five rounds."""
    rounds = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        rounds.append((time.perf_counter() - start) / calls * 1e6)
    return statistics.median(rounds)


def bench_calls():
    import scipy.sparse as sparse

    rng = np.random.default_rng(2)
    unary = rng.random((8, 8, 3), dtype=np.float32)
    weights = rng.random((8, 8, 2), dtype=np.float32)
    n = 16
    chain = sparse.diags([np.ones(n - 1)], [-1], shape=(n, n), format="csc")
    plugin = (np.zeros(n), np.asfortranarray(rng.random((3, n), dtype=np.float32)), chain,
              np.zeros((3, 3), np.float32), np.asfortranarray(rng.random((4, 4), dtype=np.float32)),
              1.0)
    many = [dict(unary=unary, pairwise=weights, max_sweeps=1)] * 256
    print("4. the cost of a call (median of 5 rounds)")
    print(f"   ebq.label, 8 x 8 x 3 grid, 1 sweep: "
          f"{per_call(lambda: ebq.label(unary, weights, max_sweeps=1), 2000):.1f} us")
    print(f"   ebq.ebbrin, 16 sites: {per_call(lambda: ebq.ebbrin(*plugin), 2000):.1f} us")
    print(f"   label_many, 256 such grids, 1 worker: "
          f"{per_call(lambda: ebq.label_many(many, workers=1), 10) / len(many):.1f} us per problem")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=str(REPO / "build" / "release" / "python" / "tests" /
                                              "ebq_label_grid_tool"))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="fewer repeats and sweeps")
    parser.add_argument("--only", choices=["calls", "many"], help="run one part alone")
    args = parser.parse_args()
    if args.only == "calls":
        bench_calls()
        return
    repeats, sweeps = (3, 1) if args.quick else (args.repeats, 2)
    if args.only == "many":
        bench_many(sweeps)
        return
    print(f"cores: {os.cpu_count()} (usable by this process: {len(os.sched_getaffinity(0))})")
    bench_label(args.tool, repeats, sweeps)
    bench_flow(repeats)
    bench_many(sweeps)
    bench_calls()


if __name__ == "__main__":
    main()

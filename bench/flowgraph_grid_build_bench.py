"""Build time of a 6-connected volume with ebq.FlowGraph's grid helpers
against the same build in C++ (build/release/bench/flowgraph_grid_build_bench).

Both build the graph the same way: the nodes of a D x H x W grid, the
terminal weights of every node, then the edges with the same capacity both
ways, in one of two forms:
  node       add_grid_edges(ids, weights): one weight per node, the default
             structure (x+1, y+1, z+1 at every node);
  direction  three add_grid_edges calls, one offset each, with a weight
             array per direction (contrast weights are given this way);
             with --layers interleaved the three arrays are the layers of
             one (D, H, W, 3) array, as ebq.grid_weights returns them, and
             each call reads its layer in place (a view with a step of 3),
             as the C++ program then reads its weights.
Every run is a process of its own (so that its peak resident memory is its
own), the C++ and the Python runs alternate, and the medians are printed:
build time in seconds, peak resident memory above the inputs in MiB, the
seconds of the edges alone, the processor time of the build (user and
system; on a loaded machine it varies less than the clock), and the build's
page faults (thousands; first touches of fresh pages, which the kernel
zeroes and maps) and system seconds (mostly those faults).
The build runs on one thread (the engine's FlowGraph build is serial), and
so does numpy: the children run with OPENBLAS_NUM_THREADS=1 (numpy's linear
algebra threads otherwise spin on a second core while the module loads).
The C++ program adds its edges one addEdge call each (--cxx-edges call,
the default) or in batches through addEdges as the helpers do (batch).

Usage (from the repository, after the release build):
  PYTHONPATH=build/release/python python3 bench/flowgraph_grid_build_bench.py \
      [--shape 128 256 256] [--runs 7] [--form node|direction|both]
      [--cxx-edges call|batch] [--layers separate|interleaved]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "build" / "release" / "bench" / "flowgraph_grid_build_bench"


def status_mib(key):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024
    return 0.0


def python_run(shape, form, layers):
    """One build in this process: prints seconds and peak MiB above the inputs."""
    import numpy as np

    import ebq

    rng = np.random.default_rng(1)
    n = int(np.prod(shape))
    source = (rng.random(n, dtype=np.float32) + np.float32(1e-3)).reshape(shape)
    sink = (rng.random(n, dtype=np.float32) + np.float32(1e-3)).reshape(shape)
    if form == "direction" and layers == "interleaved":
        stacked = (rng.random(3 * n, dtype=np.float32) + np.float32(1e-3)).reshape(shape + (3,))
        weights = [stacked[..., k] for k in range(3)]
    else:
        weights = [(rng.random(n, dtype=np.float32) + np.float32(1e-3)).reshape(shape)
                   for _ in range(3 if form == "direction" else 1)]
    structures = []
    for axis in (2, 1, 0):  # x+1, y+1, z+1, as the C++ program adds them
        s = np.zeros((3, 3, 3), np.float32)
        index = [1, 1, 1]
        index[axis] = 2
        s[tuple(index)] = 1
        structures.append(s)
    inputs = status_mib("VmRSS")
    usage_start = resource.getrusage(resource.RUSAGE_SELF)
    cpu_start = time.process_time()
    start = time.perf_counter()
    g = ebq.FlowGraph()
    ids = g.add_grid_nodes(shape)
    g.add_grid_terminal_weights(ids, source, sink)
    edges_start = time.perf_counter()
    if form == "direction":
        for w, s in zip(weights, structures):
            g.add_grid_edges(ids, w, structure=s)
    else:
        g.add_grid_edges(ids, weights[0])
    end = time.perf_counter()
    cpu_seconds = time.process_time() - cpu_start
    usage_end = resource.getrusage(resource.RUSAGE_SELF)
    elapsed, edge_seconds = end - start, end - edges_start
    d, h, w = shape
    expected = (w - 1) * h * d + w * (h - 1) * d + w * h * (d - 1)
    assert g.num_edges == expected, (g.num_edges, expected)
    print(f"{elapsed:.4f} {status_mib('VmHWM') - inputs:.1f} {edge_seconds:.4f} {cpu_seconds:.4f} "
          f"{usage_end.ru_minflt - usage_start.ru_minflt} {usage_end.ru_stime - usage_start.ru_stime:.4f}")


def one(command):
    """(build seconds, peak MiB above the inputs, seconds of the edges, processor
    seconds, page faults and system seconds of the build) of one run."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout.split()
    return tuple(float(v) for v in out[:6])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", type=int, nargs=3, default=[128, 256, 256], metavar=("D", "H", "W"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--form", choices=["node", "direction", "both"], default="both")
    parser.add_argument("--cxx-edges", choices=["call", "batch"], default="call")
    parser.add_argument("--layers", choices=["separate", "interleaved"], default="separate")
    parser.add_argument("--python-run", choices=["node", "direction"], help=argparse.SUPPRESS)
    a = parser.parse_args()
    if a.python_run:
        python_run(tuple(a.shape), a.python_run, a.layers)
        return
    d, h, w = a.shape
    print(f"6-connected {d} x {h} x {w} volume ({d * h * w / 1e6:.1f} M nodes), {a.runs} runs each, "
          f"alternating, C++ edges by {a.cxx_edges}, {a.layers} direction layers; load average {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} cores")
    print(f"{'form':<10} {'C++ s':>8} {'Python s':>9} {'ratio':>6} {'C++ MiB':>8} {'Python MiB':>11}"
          f" {'edges: C++ s':>13} {'Python s':>9} {'cpu: C++ s':>11} {'Python s':>9} {'ratio':>6}"
          f" {'faults: C++ K':>14} {'Python K':>9} {'sys: C++ s':>11} {'Python s':>9}")
    for form in (["node", "direction"] if a.form == "both" else [a.form]):
        cpp, py = [], []
        for _ in range(a.runs):
            cpp.append(one([str(PROGRAM), "--depth", str(d), "--height", str(h), "--width", str(w),
                            "--form", form, "--edges", a.cxx_edges, "--layers", a.layers,
                            "--runs", "1"]))
            py.append(one([sys.executable, __file__, "--shape", str(d), str(h), str(w),
                           "--layers", a.layers, "--python-run", form]))
        ct, cm, ce, cc, cf, cs = (statistics.median(r[k] for r in cpp) for k in range(6))
        pt, pm, pe, pc, pf, ps = (statistics.median(r[k] for r in py) for k in range(6))
        print(f"{form:<10} {ct:8.3f} {pt:9.3f} {pt / ct:6.2f} {cm:8.0f} {pm:11.0f} {ce:13.3f} {pe:9.3f}"
              f" {cc:11.3f} {pc:9.3f} {pc / cc:6.2f} {cf / 1e3:14.1f} {pf / 1e3:9.1f} {cs:11.3f} {ps:9.3f}")


if __name__ == "__main__":
    main()

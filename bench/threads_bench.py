#!/usr/bin/env python3
"""The default thread count of ebq.label against one thread (not a test;
prints a Markdown table).

    PYTHONPATH=build/release/python /usr/bin/python3 bench/threads_bench.py
        [--sizes 0.1,0.25,1,4] [--labels 4,16,64] [--moves expansion]
        [--repeats 5] [--large-repeats N] [--sweeps 2]

For every size (megapixels) and label count: the fruits photograph resized
to that size, layered into L grey levels as in the Dask example (squared
distance data costs, contrast-sensitive weights, truncated linear pair
costs), labelled by ebq.label with threads=1 and with the default
(threads=None: each move uses as many of ebq.default_threads() as pay for
its size), the two runs alternating, `repeats` times each (`--large-repeats`
for 4 MP with 64 labels, the longest case). Figures are the medians of the
engine's own run time (Result.time, the core's run without the Python
conversions) and their ratio default / one thread; every run must give the
same labels and energy. `--sweeps` bounds the sweeps of a run (the same
bound for both). The load average before and after each row tells how busy
the machine was.
"""

import argparse
import os
import statistics
import sys
from pathlib import Path

import numpy as np

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH.parent / "examples" / "python"))
sys.path.insert(0, str(BENCH))
from label_folder_dask import grid_problem  # noqa: E402
from python_bench import PHOTOS, photo  # noqa: E402

import ebq  # noqa: E402


def run(unary, weights, moves, sweeps, threads):
    return ebq.label(unary, weights, "linear", truncation=2, moves=moves, max_sweeps=sweeps,
                     threads=threads)


def row(megapixels, labels, moves, sweeps, repeats):
    unary, weights = grid_problem(photo(PHOTOS[0], megapixels), labels)
    load_before = os.getloadavg()[0]
    times = {1: [], None: []}
    reference = None
    for k in range(repeats):
        # Alternate which goes first, so that a change of load hits both.
        for threads in ((1, None) if k % 2 == 0 else (None, 1)):
            r = run(unary, weights, moves, sweeps, threads)
            times[threads].append(r.time)
            if reference is None:
                reference = r
            elif not (np.array_equal(r.labels, reference.labels) and r.energy == reference.energy):
                raise SystemExit(f"{megapixels} MP, {labels} labels: threads={threads} gave "
                                 f"other labels or energy")
    one, default = statistics.median(times[1]), statistics.median(times[None])
    h, w = unary.shape[:2]
    return (f"| {megapixels:g} ({w} x {h}) | {labels} | {reference.moves} | {one:.3f} | "
            f"{default:.3f} | {default / one:.3f} | {load_before:.1f} / {os.getloadavg()[0]:.1f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="0.1,0.25,1,4", help="megapixels, comma-separated")
    parser.add_argument("--labels", default="4,16,64", help="label counts, comma-separated")
    parser.add_argument("--moves", default="expansion", choices=["expansion", "swap"])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--large-repeats", type=int, default=None,
                        help="repeats of 4 MP x 64 labels (default: --repeats)")
    parser.add_argument("--sweeps", type=int, default=2, help="sweeps at most per run")
    args = parser.parse_args()
    sizes = [float(s) for s in args.sizes.split(",")]
    label_counts = [int(s) for s in args.labels.split(",")]
    print(f"ebq.label, {args.moves}, truncated linear, {args.sweeps} sweeps at most; "
          f"default threads: up to {ebq._native.default_threads()} "
          f"({os.cpu_count()} hardware threads); medians of {args.repeats} alternating runs")
    print()
    print("| megapixels | labels | moves | one thread (s) | default (s) | default / one | "
          "load before / after |")
    print("|---|---|---|---|---|---|---|")
    for megapixels in sizes:
        for labels in label_counts:
            repeats = args.repeats
            if args.large_repeats is not None and megapixels >= 4 and labels >= 64:
                repeats = args.large_repeats
            print(row(megapixels, labels, args.moves, args.sweeps, repeats), flush=True)


if __name__ == "__main__":
    main()

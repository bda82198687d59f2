"""Smoke test of an installed ebq: every public function on small problems.

    python_package_check.py OUT.npz [--venv DIR --version V] [--compare REF.npz]

Runs label (grid and general graph, both move kinds), label_many, ebbrin,
quellin, FlowGraph and pair_cost_properties, checks what can be checked
alone (a Result pickles, label_many equals one call after another, the flow
of a small network), and writes every result to OUT.npz. With --venv, ebq
must be imported from inside that virtual environment and carry version V
in both ebq.__version__ and its installed metadata. With --compare, every
result must equal REF.npz's bit for bit (written by the same script against
another build of ebq). Exits non-zero on the first failed check.
"""

import argparse
import importlib.metadata
import pickle
import sys
from pathlib import Path

import numpy as np
import scipy.sparse as sparse

import ebq


def grid(rng, h, w, labels):
    unary = (rng.integers(0, 1000, (h, w, labels)) / 37).astype(np.float32)
    weights = (0.1 * (1 + rng.integers(0, 20, (h, w, 2)))).astype(np.float32)
    return unary, weights


def graph(rng, n, density):
    a = sparse.random(n, n, density=density, random_state=rng, format="csc")
    return (sparse.tril(a, -1) + sparse.tril(a, -1).T).tocsc()


def result_arrays(name, result):
    """The figures of a Result that are the same on every run (not the time)."""
    return {f"{name}.labels": result.labels,
            f"{name}.energies": np.array([result.energy_before, result.energy, result.data_energy,
                                          result.pair_energy], np.float64),
            f"{name}.energy_per_sweep": np.asarray(result.energy_per_sweep),
            f"{name}.counts": np.array([result.sweeps, result.moves, result.moves_refused])}


def run(check):
    rng = np.random.default_rng(5)
    out = {}
    unary, weights = grid(rng, 12, 9, 5)
    problems = {
        "grid_potts": (unary, weights, "potts"),
        "grid_linear_swap": (unary, weights, "linear"),
        "graph_potts": (rng.random((40, 4), dtype=np.float32), graph(rng, 40, 0.15), "potts"),
    }
    options = {"grid_linear_swap": dict(moves="swap", truncation=2)}
    results = {}
    for name, (u, p, cost) in problems.items():
        results[name] = ebq.label(u, p, cost, **options.get(name, {}))
        out.update(result_arrays(name, results[name]))
        check(results[name].labels.shape == u.shape[:-1], f"{name}: one label per site")

    again = pickle.loads(pickle.dumps(results["grid_potts"]))
    check(np.array_equal(again.labels, results["grid_potts"].labels) and
          again.energy == results["grid_potts"].energy, "a Result pickles")

    many = ebq.label_many([dict(unary=unary, pairwise=weights, pair_cost="potts"),
                           dict(unary=unary[::2, ::2], pair_cost="linear")], workers=2)
    alone = ebq.label(unary[::2, ::2], None, "linear")
    check(np.array_equal(many[0].labels, results["grid_potts"].labels) and
          np.array_equal(many[1].labels, alone.labels) and many[1].energy == alone.energy,
          "label_many gives the results of one call after another")
    for k, result in enumerate(many):
        out.update(result_arrays(f"many{k}", result))

    n, labels = 30, 4
    plugin_args = [np.floor(rng.random(n) * labels), rng.random((labels, n), dtype=np.float32) * 20,
                   graph(rng, n, 0.3), np.zeros((labels, labels), np.float32),
                   rng.integers(0, 6, (5, 6)).astype(np.float32)]
    channels = [rng.integers(0, 2, (5, 6)).astype(np.float32) for _ in range(3)]
    for name, function, args in (("ebbrin", ebq.ebbrin, plugin_args),
                                 ("quellin", ebq.quellin, plugin_args + channels)):
        for flag in (1.0, 0.0):
            found, before, after = function(*args, flag)
            check(found.shape == (n,) and after <= before, f"{name}: labels, energy not raised")
            out[f"{name}{flag:g}"] = np.concatenate([found, [before, after]])

    # source -> 0 (3), 0 -> 1 (2), 0 -> sink (1), 1 -> sink (4): the flow is 3.
    g = ebq.FlowGraph()
    nodes = g.add_nodes(2)
    g.add_terminal_weights(nodes, np.array([3, 0], np.float32), np.array([1, 4], np.float32))
    g.add_edges(np.array([0]), np.array([1]), np.array([2], np.float32), np.array([0], np.float32))
    check(g.maxflow() == 3, "FlowGraph: the flow of a small network")
    grid_graph = ebq.FlowGraph()
    ids = grid_graph.add_nodes(6 * 7).reshape(6, 7)
    grid_graph.add_grid_edges(ids, rng.random((6, 7, 2), dtype=np.float32))
    grid_graph.add_grid_terminal_weights(ids, rng.random((6, 7), dtype=np.float32),
                                         rng.random((6, 7), dtype=np.float32))
    out["flow"] = np.array([grid_graph.maxflow()])
    out["segments"] = grid_graph.segments()

    properties = ebq.pair_cost_properties("linear", 4, truncation=2)
    check(properties["metric"], "pair_cost_properties: truncated linear is a metric")
    return out


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("out", type=Path)
    parser.add_argument("--venv", type=Path)
    parser.add_argument("--version")
    parser.add_argument("--compare", type=Path)
    args = parser.parse_args(argv)
    failed = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL: ") + what)
        if not ok:
            failed.append(what)

    if args.venv is not None:
        where = Path(ebq.__file__).resolve()
        check(args.venv.resolve() in where.parents, f"ebq is imported from the venv ({where})")
        check(ebq.__version__ == args.version == importlib.metadata.version("ebq"),
              f"the version is {args.version} ({ebq.__version__}, metadata "
              f"{importlib.metadata.version('ebq')})")
    results = run(check)
    np.savez(args.out, **results)
    if args.compare is not None:
        with np.load(args.compare) as reference:
            check(sorted(reference.files) == sorted(results), "the same results were computed")
            for name in sorted(set(reference.files) & set(results)):
                check(same_bits(results[name], reference[name]), f"{name}: the same bits as {args.compare.name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

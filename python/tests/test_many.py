"""label_many on native threads, and the Dask example on a LocalCluster:
both bit for bit equal to running the problems one after another."""

import _thread
import os
import subprocess
import sys
import threading
import numpy as np
import pytest

import ebq
from conftest import REPO, random_graph


def assert_same_results(results, expected):
    assert len(results) == len(expected)
    for k, (r, e) in enumerate(zip(results, expected)):
        np.testing.assert_array_equal(r.labels, e.labels, err_msg=f"problem {k}")
        assert np.float32(r.energy).tobytes() == np.float32(e.energy).tobytes(), k
        np.testing.assert_array_equal(r.energy_per_sweep, e.energy_per_sweep)
        assert (r.sweeps, r.moves, r.stop_reason) == (e.sweeps, e.moves, e.stop_reason)


def mixed_problems(rng):
    problems = []
    for k in range(10):
        h, w, l = 30 + k, 40 - k, 3 + k % 4
        unary = rng.random((h, w, l), dtype=np.float32) * 10
        problems.append(dict(unary=unary, pairwise=rng.random((h, w, 2), dtype=np.float32) * 2,
                             pair_cost=("linear", "potts", "quadratic")[k % 3],
                             moves=("expansion", "swap")[k % 2], truncation=3))
    graph = rng.random((80, 4), dtype=np.float32)
    problems.append((graph, random_graph(rng, 80, 0.1), "potts"))
    problems.append(np.ascontiguousarray(rng.random((25, 25, 5)).astype(np.float64)))
    problems.append(dict(unary=rng.random((20, 20, 6), dtype=np.float32), random_order=True, seed=3))
    return problems


@pytest.mark.parametrize("workers", [1, 2, 4, None])
def test_threads_give_the_sequential_bits_in_input_order(workers):
    problems = mixed_problems(np.random.default_rng(8))
    sequential = []
    for p in problems:
        if isinstance(p, dict):
            sequential.append(ebq.label(**p))
        elif isinstance(p, tuple):
            sequential.append(ebq.label(*p))
        else:
            sequential.append(ebq.label(p))
    assert_same_results(ebq.label_many(problems, workers=workers), sequential)


def test_moves_on_several_threads_give_the_bits_of_one():
    # Large enough for moves built in pieces; label_many with a problem that
    # asks for threads runs it the same way.
    rng = np.random.default_rng(12)
    unary = rng.random((300, 260, 5), dtype=np.float32) * 4
    weights = rng.random((300, 260, 2), dtype=np.float32)
    runs = {}
    for moves in ("expansion", "swap"):
        for threads in (1, 4, None):
            runs[moves, threads] = ebq.label(unary, weights, "linear", truncation=2, moves=moves,
                                             max_sweeps=2, threads=threads)
        assert_same_results([runs[moves, 4], runs[moves, None]], [runs[moves, 1]] * 2)
    many = ebq.label_many([dict(unary=unary, pairwise=weights, truncation=2, max_sweeps=2,
                                threads=3)])
    assert_same_results(many, [runs["expansion", 1]])
    for bad, error in ((0, ValueError), (2.5, TypeError)):
        with pytest.raises(error, match="threads: "):
            ebq.label(unary[:2, :2], threads=bad)


def test_label_many_refuses_bad_problems_before_running_any():
    good = np.ones((3, 3, 2), np.float32)
    cases = [([good, dict(unary=good, moves="jump")], ValueError, "problems[1]: moves: expected"),
             ([good, dict(unary=good, progress=print)], ValueError,
              "problems[1]: progress is not supported by label_many"),
             ([np.ones((3, 3), "U1")], TypeError, "problems[0]: unary: expected real numbers")]
    for problems, error, message in cases:
        with pytest.raises(error) as caught:
            ebq.label_many(problems)
        assert message in str(caught.value)
    with pytest.raises(ValueError, match="workers: must be 1 or more"):
        ebq.label_many([good], workers=0)
    assert ebq.label_many([]) == []


def test_a_problem_that_fails_as_it_runs_is_named():
    # Two pair terms that overflow float32, weight x cost = +-3e38 x 2, to
    # +Inf and -Inf: the energy of the start is NaN, which the core refuses
    # once the problem runs.
    good = np.ones((3, 1, 3), np.float32)
    weights = np.zeros((3, 1, 2), np.float32)
    weights[:2, 0, 1] = [3e38, -3e38]  # (0, 0)--(1, 0) and (1, 0)--(2, 0)
    overflowing = dict(unary=np.ones((3, 1, 3), np.float32), pairwise=weights,
                       init=np.array([[0], [2], [0]]))
    with pytest.warns(RuntimeWarning, match="negative weights"):
        with pytest.raises(ValueError, match=r"^problems\[2\]: The energy is not a number"):
            ebq.label_many([good, good, overflowing, good], workers=2)


def test_ctrl_c_stops_label_many():
    rng = np.random.default_rng(4)
    problems = [rng.random((400, 400, 16), dtype=np.float32) for _ in range(8)]
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        ebq.label_many([dict(unary=u, pairwise=3.0, moves="swap") for u in problems], workers=2)
    timer.join()


def test_dask_example_matches_sequential_runs(tmp_path, monkeypatch):
    from PIL import Image

    examples = str(REPO / "examples" / "python")
    monkeypatch.syspath_prepend(examples)
    # Worker processes import the example module by name.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([examples, os.environ.get("PYTHONPATH", "")]))
    import label_folder_dask as example

    rng = np.random.default_rng(6)
    folder = tmp_path / "images"
    folder.mkdir()
    for k in range(5):
        pixels = (rng.random((24 + 4 * k, 32, 3)) * 255).astype(np.uint8)
        Image.fromarray(pixels).save(folder / f"image{k}.png")
    # An unreadable image is skipped with a message; the others are written.
    (folder / "broken.png").write_bytes(b"not an image")
    out = tmp_path / "labels"
    child = subprocess.run([sys.executable, str(REPO / "examples" / "python" / "label_folder_dask.py"),
                            str(folder), str(out), "--workers", "2", "--labels", "6"],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 1, child.stderr
    assert "broken.png: skipped (UnidentifiedImageError" in child.stderr, child.stderr
    # Each image on one thread unless --threads says more; 0 is refused before a cluster starts.
    refused = subprocess.run([sys.executable, str(REPO / "examples" / "python" / "label_folder_dask.py"),
                              str(folder), str(out), "--threads", "0"],
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and "--threads: must be 1 or more, got 0" in refused.stderr
    assert "1 of 6 images skipped" in child.stderr and not (out / "broken.png").exists()
    for k in range(5):
        expected = example.label_image(str(folder / f"image{k}.png"), 6)
        written = np.asarray(Image.open(out / f"image{k}.png"))
        np.testing.assert_array_equal(written, expected.labels.astype(np.uint8))
    # Results pickled across worker processes arrive intact.
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        paths = [str(folder / f"image{k}.png") for k in range(5)]
        remote = client.gather(client.map(example.label_image, paths, labels=6, pure=False))
    assert_same_results(remote, [example.label_image(p, 6) for p in paths])

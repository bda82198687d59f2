"""examples/python/segment_volume.py on a small volume: the segmentations beat
the data alone, the minimum cut is the two-label optimum, the picture is
written."""

import re
import subprocess
import sys

import numpy as np
from PIL import Image

import ebq
from conftest import REPO

EXAMPLE = REPO / "examples" / "python" / "segment_volume.py"


def test_example_runs_and_segments_well(tmp_path):
    picture = tmp_path / "slices.png"
    child = subprocess.run([sys.executable, str(EXAMPLE), "--size", "48", "--picture", str(picture)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    found = re.findall(r"^(\d) classes, 110592 voxels: ([\d.]+)% right \(data alone ([\d.]+)%\)",
                       child.stdout, re.M)
    assert [f[0] for f in found] == ["2", "4"], child.stdout
    for classes, right, alone in found:
        assert float(right) > max(95.0, float(alone) + 3.0), (classes, right, alone)
    with Image.open(picture) as image:
        assert image.size == (4 * 48 + 3 * 4, 3 * 48 + 2 * 4)


def test_minimum_cut_is_the_two_label_optimum(monkeypatch):
    monkeypatch.syspath_prepend(str(EXAMPLE.parent))
    import segment_volume as example

    _, noisy = example.make_volume(16, 2, seed=3)
    blobs = example.segment_two(noisy, lam=3.0)
    # One expansion move of two labels is exact: ebq.label's optimum has the
    # energy of the cut's labelling.
    unary = example.data_costs(noisy, 2)
    weights = ebq.grid_weights(noisy, connectivity=6, lam=3.0)
    best = ebq.label(unary, weights, "potts", connectivity=6)
    cut = ebq.label(unary, weights, "potts", connectivity=6, init=blobs.astype(np.int32), max_sweeps=0)
    assert np.isclose(cut.energy_before, best.energy, rtol=1e-6)

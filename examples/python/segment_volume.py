#!/usr/bin/env python3
"""Segmentation of a noisy 3-D volume: two classes with ebq.FlowGraph's grid
helpers, four classes with ebq.label.

    PYTHONPATH=build/release/python python3 examples/python/segment_volume.py \
        [--size 128] [--picture docs/segment_volume.png]

The volume is made, not read: scikit-image's binary_blobs gives a 3-D
pattern of blobs (the truth), Gaussian noise of standard deviation 0.35 is
added, and each voxel's data cost of a class is the negative log-likelihood
of its value under that class's Gaussian. The pair weights come from the
noisy volume itself (ebq.grid_weights: contrast-sensitive, 6-connected), so
that label changes settle where the values change.

1. Two classes (blob or background) as one minimum cut: the nodes of the
   grid, their terminal weights (the two data costs) and one layer of edges
   per neighbour direction, all as whole arrays; ``grid_segments`` gives the
   side of every voxel.
2. Four classes (two overlapping blob patterns, values 0 to 3) with
   ``ebq.label``: a (D, H, W, 4) data cost, the (D, H, W, 3) weights and the
   Potts pair cost, by alpha-expansion.

Prints how many voxels each result gets right against the truth (and the
noisy data alone, each voxel its likeliest class); with --picture it writes
a PNG of a few slices: the two noisy volumes and their segmentations.
"""

import argparse
import time

import numpy as np
from skimage.data import binary_blobs

import ebq

NOISE = 0.35
# The structure of each layer of ebq.grid_weights(volume, 6): the offsets
# (z, y, x+1), (z, y+1, x), (z+1, y, x).
LAYER_OFFSETS = [(0, 0, 1), (0, 1, 0), (1, 0, 0)]


def make_volume(size, classes, seed):
    """A (size, size, size) truth of `classes` (2 or 4) levels and its noisy
    observation, in which class c has the mean value c."""
    truth = binary_blobs(length=size, n_dim=3, volume_fraction=0.3, seed=seed).astype(np.int32)
    if classes == 4:
        truth = truth + 2 * binary_blobs(length=size, n_dim=3, volume_fraction=0.4, seed=seed + 1)
    rng = np.random.default_rng(seed)
    noisy = truth + rng.normal(0.0, NOISE, truth.shape)
    return truth, noisy


def data_costs(noisy, classes):
    """(D, H, W, classes) float32: (value - c)^2 / (2 noise^2) for class c."""
    means = np.arange(classes, dtype=np.float64)
    return ((noisy[..., np.newaxis] - means) ** 2 / (2 * NOISE ** 2)).astype(np.float32)


def segment_two(noisy, lam):
    """Blob (True) or background per voxel, by one minimum cut."""
    costs = data_costs(noisy, 2)
    weights = ebq.grid_weights(noisy, connectivity=6, lam=lam)
    graph = ebq.FlowGraph()
    nodes = graph.add_grid_nodes(noisy.shape)
    # A voxel on the sink side (grid_segments True) pays its source weight:
    # the cost of the blob class; on the source side its sink weight.
    graph.add_grid_terminal_weights(nodes, costs[..., 1], costs[..., 0])
    for layer, offset in enumerate(LAYER_OFFSETS):
        structure = np.zeros((3, 3, 3), np.float32)
        structure[tuple(1 + d for d in offset)] = 1
        graph.add_grid_edges(nodes, weights[..., layer], structure=structure, symmetric=True)
    graph.maxflow()
    return graph.grid_segments(nodes)


def segment_four(noisy, lam):
    """One of four classes per voxel, by alpha-expansion."""
    weights = ebq.grid_weights(noisy, connectivity=6, lam=lam)
    return ebq.label(data_costs(noisy, 4), weights, "potts", connectivity=6)


def save_picture(path, rows):
    """Writes the panels (2-D arrays of class values or noisy values, each
    with its value range), one row of panels per slice."""
    from PIL import Image

    gap = 4
    height, width = rows[0][0][0].shape
    columns = len(rows[0])
    canvas = Image.new("L", (columns * width + (columns - 1) * gap, len(rows) * height + (len(rows) - 1) * gap),
                       255)
    for r, row in enumerate(rows):
        for c, (panel, low, high) in enumerate(row):
            grey = np.clip((panel - low) / (high - low), 0, 1) * 255
            canvas.paste(Image.fromarray(grey.astype(np.uint8)), (c * (width + gap), r * (height + gap)))
    canvas.save(path)


def report(classes, truth, noisy, labels, seconds, more=""):
    """Prints the fraction of voxels right, and that of the data alone (each
    voxel its likeliest class)."""
    alone = np.argmin(data_costs(noisy, classes), axis=-1)
    print(f"{classes} classes, {noisy.size} voxels: {np.mean(labels == truth):.2%} right "
          f"(data alone {np.mean(alone == truth):.2%}){more}, {seconds:.2f} s")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=128, help="side of the cube (default 128)")
    parser.add_argument("--picture", help="write a PNG of a few slices here")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)

    truth2, noisy2 = make_volume(args.size, 2, args.seed)
    start = time.perf_counter()
    blobs = segment_two(noisy2, lam=3.0)
    report(2, truth2, noisy2, blobs, time.perf_counter() - start)

    truth4, noisy4 = make_volume(args.size, 4, args.seed)
    start = time.perf_counter()
    result = segment_four(noisy4, lam=2.0)
    report(4, truth4, noisy4, result.labels, time.perf_counter() - start,
           f", {result.sweeps} sweeps")

    if args.picture:
        slices = [args.size // 4, args.size // 2, 3 * args.size // 4]
        rows = [[(noisy2[z], -0.5, 1.5), (blobs[z].astype(float), 0, 1),
                 (noisy4[z], -0.5, 3.5), (result.labels[z].astype(float), 0, 3)] for z in slices]
        save_picture(args.picture, rows)
        print(f"wrote {args.picture}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Label every image of a folder on a Dask cluster, one PNG of labels per image.

    label_folder_dask.py FOLDER OUTPUT [--scheduler ADDRESS] [--workers N] [--labels L]
                         [--threads T]

Without --scheduler it starts a LocalCluster of N worker processes on this
machine (127.0.0.1); with it, it uses the cluster whose scheduler listens at
ADDRESS (e.g. tcp://10.0.0.5:8786), whose workers need ebq and Pillow. Each
image is layered into L ordered grey levels: the data cost of a level is the
squared distance of a pixel's intensity to it, the pair weights fall with the
contrast between neighbours, so level changes settle on edges. The workers
return the labels (ebq.Result pickles); this process writes OUTPUT/<name>.png
with the level of every pixel as its grey value. An image that cannot be read
or labelled is skipped with a message on stderr and the others are written;
the exit status is then 1.

Each image is labelled on one thread (--threads T gives each up to T): a
worker runs as many images at once as it has threads (--nthreads of a
`dask worker`, one per LocalCluster worker here), so more threads per image
only make the images compete for the same cores. Use --threads when a
cluster has fewer images than cores.
"""

import argparse
import sys
from pathlib import Path

import numpy as np

IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".ppm", ".pgm", ".bmp", ".tif", ".tiff"}


def grid_problem(pixels: np.ndarray, labels: int):
    """Data costs (H, W, L) and 4-connected pair weights (H, W, 2), float32."""
    intensity = pixels.astype(np.float32).mean(axis=2) / np.float32(255)
    levels = np.linspace(0, 1, labels, dtype=np.float32)
    unary = np.float32(100) * (intensity[..., None] - levels) ** 2
    weights = np.zeros(intensity.shape + (2,), np.float32)
    contrast = np.float32(2 * 0.1 ** 2)
    weights[:, :-1, 0] = np.exp(-(intensity[:, 1:] - intensity[:, :-1]) ** 2 / contrast)
    weights[:-1, :, 1] = np.exp(-(intensity[1:, :] - intensity[:-1, :]) ** 2 / contrast)
    return np.ascontiguousarray(unary, np.float32), np.float32(2) * weights


def label_image(path: str, labels: int = 8, threads: int = 1):
    """Reads one image and labels it on `threads` threads at most (runs on a
    worker)."""
    import ebq
    from PIL import Image

    with Image.open(path) as image:
        pixels = np.asarray(image.convert("RGB"))
    unary, weights = grid_problem(pixels, labels)
    return ebq.label(unary, weights, "linear", truncation=2, threads=threads)


def write_labels(result, path: Path) -> None:
    from PIL import Image

    dtype = np.uint8 if result.labels.max(initial=0) < 256 else np.uint16
    Image.fromarray(result.labels.astype(dtype)).save(path)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    parser.add_argument("--labels", type=int, default=8, help="grey levels per image")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads each image's moves may use (default 1: the workers "
                             "already share the cores)")
    args = parser.parse_args(argv)
    if args.threads < 1:
        parser.error(f"--threads: must be 1 or more, got {args.threads}")

    from distributed import Client, LocalCluster, as_completed

    images = sorted(p for p in args.folder.iterdir() if p.suffix.lower() in IMAGE_SUFFIXES)
    if not images:
        print(f"no images in {args.folder}", file=sys.stderr)
        return 1
    args.output.mkdir(parents=True, exist_ok=True)
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(label_image, [str(p) for p in images], labels=args.labels,
                             threads=args.threads)
        names = {future.key: image for future, image in zip(futures, images)}
        skipped = 0
        for future in as_completed(futures):
            image = names[future.key]
            try:
                result = future.result()
            except Exception as error:  # one unreadable image must not lose the batch
                skipped += 1
                print(f"{image.name}: skipped ({type(error).__name__}: {error})", file=sys.stderr)
                continue
            write_labels(result, args.output / f"{image.stem}.png")
            sweeps = f"{result.sweeps} sweep{'' if result.sweeps == 1 else 's'}"
            print(f"{image.name}: energy {result.energy_before:.6g} -> {result.energy:.6g}, "
                  f"{sweeps}, {result.time:.3f} s")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if skipped:
        print(f"{skipped} of {len(images)} images skipped", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Segmentation of a photograph into an unknown number of colour models.

Starts from many proposals (k-means centres of the pixel colours), labels
the image with a cost for every model in use, re-estimates every model kept
from its pixels, and repeats until the energy stops falling. Without label
costs nearly every proposal stays in use; with them the run keeps the few
models the image needs. Prints the models kept and writes a picture (input,
result without label costs, result with them) to docs/label_costs.png.

Usage: python3 examples/python/label_costs_segmentation.py [IMAGE] [--proposals K]
           [--label-cost H] [--out PATH]
"""

import argparse
from pathlib import Path

import numpy as np
from PIL import Image

import ebq

REPO = Path(__file__).resolve().parents[2]


def kmeans(colours, k, rng, iterations=10):
    """k centres of the (N, 3) colours by Lloyd's iterations from k random colours."""
    centres = colours[rng.choice(len(colours), k, replace=False)].copy()
    for _ in range(iterations):
        nearest = ((colours[:, None, :] - centres[None, :, :]) ** 2).sum(-1).argmin(1)
        for c in range(k):
            members = colours[nearest == c]
            if len(members):
                centres[c] = members.mean(0)
    return centres


def data_costs(image, models):
    """(H, W, K) float32: squared colour distance to every model, scaled."""
    d = image[:, :, None, :] - models[None, None, :, :]
    return ((d ** 2).sum(-1) / 1000.0).astype(np.float32)


def segment(image, proposals, weights, label_cost):
    """Labels, re-estimates the models in use, repeats while the energy falls.
    Returns the labels, the models (one per label) and the final result."""
    models = proposals.copy()
    best = None
    for _ in range(20):
        r = ebq.label(data_costs(image, models), weights, "potts", label_cost=label_cost)
        if best is not None and not r.energy < best.energy:
            break
        best = r
        for l in r.labels_used:
            models[l] = image[r.labels == l].mean(0)
    return best.labels, models, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", nargs="?", default=str(REPO / "examples" / "data" / "fruits.jpg"))
    parser.add_argument("--proposals", type=int, default=30)
    parser.add_argument("--label-cost", type=float, default=8000.0)
    parser.add_argument("--out", default=str(REPO / "docs" / "label_costs.png"))
    args = parser.parse_args()

    photo = Image.open(args.image).convert("RGB")
    photo.thumbnail((320, 320))
    image = np.asarray(photo, dtype=np.float64)
    h, w, _ = image.shape
    rng = np.random.default_rng(1)
    pixels = image.reshape(-1, 3)
    proposals = kmeans(pixels[rng.choice(len(pixels), 4000, replace=False)], args.proposals, rng)
    weights = ebq.grid_weights(image, channel_axis=-1, lam=2.0)

    plain_labels, plain_models, plain = segment(image, proposals, weights, None)
    labels, models, priced = segment(image, proposals, weights, args.label_cost)
    print(f"{h} x {w} pixels, {args.proposals} proposals")
    print(f"without label costs: {len(plain.labels_used)} models in use, energy {plain.energy:.1f}")
    print(f"with a cost of {args.label_cost:g} per model: {len(priced.labels_used)} models kept, "
          f"energy {priced.energy:.1f} (of which label costs {priced.label_energy:.1f})")
    for l in priced.labels_used:
        share = 100.0 * np.mean(labels == l)
        print(f"  model {l:2d}: colour {np.round(models[l]).astype(int)}, {share:.1f}% of the pixels")

    panels = [image, plain_models[plain_labels], models[labels]]
    picture = np.concatenate([np.clip(p, 0, 255).astype(np.uint8) for p in panels], axis=1)
    Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    Image.fromarray(picture).save(args.out)
    print(f"wrote {args.out} (input, without label costs, with them)")


if __name__ == "__main__":
    main()

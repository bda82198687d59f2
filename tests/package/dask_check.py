"""Helpers of dask_cluster_test.sh.

    dask_check.py images SOURCE_DIR OUT_DIR
        writes small PNG copies of the photographs of SOURCE_DIR
    dask_check.py compare SCHEDULER VENV IMAGES OUTPUTS EXAMPLE
        checks that the cluster has two workers, each importing ebq from
        VENV, and that every PNG of OUTPUTS holds, bit for bit, the labels of
        a local run of the example's own labelling of its image
"""

import importlib.util
import sys
from pathlib import Path

import numpy as np
from PIL import Image


def make_images(source, out):
    out.mkdir(parents=True, exist_ok=True)
    for k, path in enumerate(sorted(source.iterdir())):
        with Image.open(path) as image:
            small = image.convert("RGB").resize((48 + 8 * k, 36 + 4 * k), Image.BILINEAR)
        small.save(out / f"{path.stem}.png")


def compare(scheduler, venv, images, outputs, example):
    from distributed import Client

    failed = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL: ") + what)
        if not ok:
            failed.append(what)

    def ebq_file():
        import ebq
        return ebq.__file__

    with Client(scheduler, timeout=60) as client:
        files = client.run(ebq_file)
    venv = venv.resolve()
    check(len(files) == 2, f"two workers ({len(files)})")
    for worker, file in files.items():
        check(venv in Path(file).resolve().parents, f"worker {worker} imports ebq from the venv ({file})")

    found = importlib.util.spec_from_file_location("label_folder_dask", example)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    inputs = sorted(images.glob("*.png"))
    check(sorted(p.name for p in outputs.glob("*.png")) == [p.name for p in inputs], "one output per image")
    for path in inputs:
        local = module.label_image(str(path))
        with Image.open(outputs / path.name) as image:
            written = np.asarray(image)
        expected = local.labels.astype(np.uint8)
        check(written.dtype == expected.dtype and written.shape == expected.shape and
              written.tobytes() == expected.tobytes(),
              f"{path.name}: the cluster's labels are those of a local ebq.label run")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1] == "images":
        make_images(Path(sys.argv[2]), Path(sys.argv[3]))
        sys.exit(0)
    sys.exit(compare(sys.argv[2], *map(Path, sys.argv[3:7])))

"""ebq.grid_weights: bit for bit against a plain evaluation of the formula and
against Octave's ebq_grid_weights on the axis-reversed arrays; its layout in
ebq.label; its refusals."""

import math
import shutil
import subprocess
import zlib

import numpy as np
import pytest
import scipy.io

import ebq
from conftest import REPO, grid_energy, same_bits

OCTAVE = shutil.which("octave-cli")

# (dz, dy, dx) of every layer, in the documented order.
OFFSETS = {
    4: [(0, 0, 1), (0, 1, 0)],
    8: [(0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1)],
    6: [(0, 0, 1), (0, 1, 0), (1, 0, 0)],
    26: [(0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1), (1, 0, 0),
         (1, 0, -1), (1, 0, 1), (1, -1, 0), (1, 1, 0), (1, -1, -1), (1, -1, 1), (1, 1, -1), (1, 1, 1)],
}


def pair_slices(shape, offset):
    """Index slices of the first and second site of every pair of `offset`
    inside a grid of `shape`."""
    first, second = [], []
    for n, d in zip(shape, offset):
        first.append(slice(max(0, -d), min(n, n - d)))
        second.append(slice(max(0, d), min(n, n + d)))
    return tuple(first), tuple(second)


def plain_weights(grid, connectivity, spacing=(1.0, 1.0, 1.0), sigma=None, lam=1.0, uniform=False):
    """The formula on a (D, H, W, C) float64 grid, one layer at a time:
    squares summed over the channels first to last, the default sigma a
    sequential double sum over the layers, each in C order."""
    shape = grid.shape[:3]
    squared = []
    for offset in OFFSETS[connectivity]:
        q = np.full(shape, np.nan)
        a, b = pair_slices(shape, offset)
        total = np.zeros(q[a].shape)
        for c in range(grid.shape[3]):
            d = grid[a + (c,)] - grid[b + (c,)]
            total = total + d * d
        q[a] = total
        squared.append(q)
    if sigma is None:
        values = np.concatenate([q[~np.isnan(q)] for q in squared])
        mean = np.add.accumulate(values)[-1] / values.size if values.size else math.nan
        sigma = math.sqrt(mean)
    uniform = uniform or not sigma > 0
    out = np.zeros(shape + (len(squared),), np.float32)
    for k, (q, offset) in enumerate(zip(squared, OFFSETS[connectivity])):
        tx, ty, tz = offset[2] * spacing[2], offset[1] * spacing[1], offset[0] * spacing[0]
        distance = math.sqrt(tx * tx + ty * ty + tz * tz)
        # math.exp is the C library's exp, as in Octave and the compiled code
        # (numpy's own exp may differ in the last bit).
        exp = np.vectorize(lambda v: math.nan if math.isnan(v) else math.exp(v), otypes=[float])
        w = np.full(shape, lam / distance) if uniform else \
            lam * exp(-q / (2 * math.pow(sigma, 2))) / distance
        out[..., k] = np.where(np.isnan(q), 0.0, w).astype(np.float32)
    return out


def bits(a):
    return np.ascontiguousarray(a, np.float32).view(np.uint32)


def random_image(rng, shape, nan_fraction=0.0, scale=50.0):
    image = rng.random(shape) * scale
    image[rng.random(shape) < nan_fraction] = np.nan
    return image


# (name, image shape, grid_weights arguments, channel axis of the shape or None)
CASES = [
    ("grey image, 4", (7, 9), dict(), None),
    ("colour image, 8, channels first", (3, 6, 5), dict(connectivity=8, channel_axis=0), 0),
    ("one row, 8", (1, 6), dict(connectivity=8), None),
    ("one column, spacing", (6, 1), dict(spacing=(2.0, 0.5)), None),
    ("grey volume, 6", (4, 5, 6), dict(), None),
    ("grey volume, 26, NaN", (5, 4, 6), dict(connectivity=26, nan=0.1), None),
    ("colour volume, 26, channels last", (3, 4, 5, 2), dict(connectivity=26, channel_axis=-1), 3),
    ("channels in the middle, 6", (3, 2, 4, 5), dict(channel_axis=1), 1),
    ("anisotropic, 26, sigma", (3, 5, 4), dict(connectivity=26, spacing=(2.5, 0.7, 0.7), sigma=9.0,
                                               lam=3.0), None),
    ("uniform, 26, NaN", (3, 3, 3), dict(connectivity=26, weights="uniform", lam=2.0, nan=0.2), None),
    ("flat volume, 26", (2, 3, 3), dict(connectivity=26, flat=True), None),
    ("one plane, 26", (1, 4, 5), dict(connectivity=26), None),
    ("all NaN, 6", (2, 2, 2), dict(nan=1.0), None),
]


def case_image(rng, shape, args):
    args = dict(args)
    nan = args.pop("nan", 0.0)
    image = np.zeros(shape) if args.pop("flat", False) else random_image(rng, shape, nan)
    return image, args


def as_grid(image, channel_axis):
    values = image[..., np.newaxis] if channel_axis is None else np.moveaxis(image, channel_axis, -1)
    return values if values.ndim == 4 else values[np.newaxis]


@pytest.mark.parametrize("name,shape,args,channel_axis", CASES, ids=[c[0] for c in CASES])
def test_weights_are_the_plain_formula_bit_for_bit(name, shape, args, channel_axis):
    rng = np.random.default_rng(zlib.crc32(name.encode()))
    image, args = case_image(rng, shape, args)
    spatial = len(shape) - (channel_axis is not None)
    connectivity = args.get("connectivity", 4 if spatial == 2 else 6)
    spacing = (1.0,) * (3 - spatial) + tuple(args.get("spacing", (1.0,) * spatial))
    expected = plain_weights(as_grid(image, channel_axis), connectivity, spacing, args.get("sigma"),
                             args.get("lam", 1.0), args.get("weights") == "uniform")
    if spatial == 2:
        expected = expected[0]
    for form in (image, np.asfortranarray(image)):
        out = ebq.grid_weights(form, **args)
        assert out.dtype == np.float32 and out.flags.c_contiguous, name
        np.testing.assert_array_equal(bits(out), bits(expected), err_msg=name)
    # float32 input is read as it is, in place; its values are those of the
    # float64 copy.
    single = image.astype(np.float32)
    np.testing.assert_array_equal(bits(ebq.grid_weights(single, **args)),
                                  bits(ebq.grid_weights(single.astype(np.float64), **args)),
                                  err_msg=name)


def test_integer_and_boolean_images_and_the_flat_case():
    rng = np.random.default_rng(5)
    image = rng.integers(0, 255, (4, 6, 5)).astype(np.uint8)
    np.testing.assert_array_equal(ebq.grid_weights(image, 26), ebq.grid_weights(image.astype(float), 26))
    mask = image > 128
    np.testing.assert_array_equal(ebq.grid_weights(mask), ebq.grid_weights(mask.astype(float)))
    # A flat volume: lam / distance, 0 where the neighbour is outside.
    out = ebq.grid_weights(np.ones((2, 2, 2)), 26, lam=6.0)
    corner = out[0, 0, 0]
    np.testing.assert_array_equal(
        corner, np.float32([6, 6, 6 / math.sqrt(2), 0, 6, 0, 6 / math.sqrt(2), 0, 6 / math.sqrt(2), 0, 0, 0,
                            6 / math.sqrt(3)]))
    assert not out[1, ..., 4:].any(), "no layer reaches past the last plane"


def test_extreme_sigmas_give_the_limits_of_the_formula():
    # 2 sigma^2 that underflows to 0 or overflows to Inf: equal neighbours
    # (0 / 0) and neighbours whose squared difference overflows (Inf / Inf)
    # get lam, as the formula's limit; other neighbours get its limit too.
    row = np.array([[0.0, 0.0, 1.0, 1e200, 1e200]])
    for sigma, right in [(1e-200, [3, 0, 0, 3]), (math.inf, [3, 3, 3, 3]),
                         (None, [3, 3, 3, 3])]:  # the default sigma is Inf here
        out = ebq.grid_weights(row, sigma=sigma, lam=3.0)
        np.testing.assert_array_equal(out[0, :, 0], np.float32(right + [0]), err_msg=str(sigma))
        assert not out[..., 1].any()


def test_a_large_volume_in_pieces_gives_the_same_bits():
    # Large enough that its weights are written on several threads (where
    # there are several cores); every plane must be what the same planes
    # give on their own, with the same sigma.
    rng = np.random.default_rng(12)
    volume = random_image(rng, (24, 96, 80), 0.01)
    whole = ebq.grid_weights(volume, 26, sigma=20.0, lam=1.5)
    for z in range(23):
        part = ebq.grid_weights(volume[z:z + 2], 26, sigma=20.0, lam=1.5)
        np.testing.assert_array_equal(bits(whole[z]), bits(part[0]), err_msg=f"plane {z}")


def test_depth_one_volume_is_the_two_d_grid():
    rng = np.random.default_rng(8)
    image = random_image(rng, (6, 7, 3), 0.05)
    for planar, volume in ((4, 6), (8, 26)):
        flat = ebq.grid_weights(image, planar, channel_axis=-1)
        deep = ebq.grid_weights(image[np.newaxis], volume, channel_axis=-1)
        layers = flat.shape[-1]
        np.testing.assert_array_equal(bits(deep[0, ..., :layers]), bits(flat))
        assert not deep[..., layers:].any()


def test_weights_are_what_ebq_label_reads():
    rng = np.random.default_rng(3)
    image = random_image(rng, (8, 9, 3))
    unary = rng.random((8, 9, 4), dtype=np.float32)
    init = rng.integers(0, 4, (8, 9))
    weights = ebq.grid_weights(image, channel_axis=-1, lam=2.0)
    r = ebq.label(unary, weights, "potts", init=init, max_sweeps=0)
    before, _, _ = grid_energy(unary, init, "potts", weights[..., 0], weights[..., 1])
    assert same_bits(r.energy_before, before)
    eight = ebq.grid_weights(image, 8, channel_axis=-1, lam=2.0)
    assert ebq.label(unary, eight, "potts", connectivity=8).labels.shape == (8, 9)


OCTAVE_SCRIPT = r"""
addpath(matlab_dir);
S = load(input_file);
R = struct();
for k = 1:S.count
  P = S.(sprintf('p%d', k));
  args = {'Connectivity', P.connectivity, 'Lambda', P.lam};
  if ~isempty(P.spacing), args = [args, {'Spacing', P.spacing}]; end
  if P.sigma > 0, args = [args, {'Sigma', P.sigma}]; end
  R.(sprintf('w%d', k)) = ebq_grid_weights(P.image, args{:});
end
save('-v6', output_file, '-struct', 'R');
"""

# (Octave array shape, connectivity, Octave spacing or None, sigma or None,
# lam, NaN fraction)
OCTAVE_CASES = [
    ((9, 7), 4, None, None, 1.0, 0.0),
    ((6, 8, 3), 8, None, None, 20.0, 0.05),
    ((5, 6), 8, [0.5, 2.0], None, 1.0, 0.0),
    ((6, 5, 4), 6, None, None, 1.0, 0.0),
    ((5, 4, 6, 2), 6, [0.7, 0.7, 2.5], None, 3.0, 0.1),
    ((4, 5, 3), 26, None, None, 1.0, 0.05),
    ((4, 3, 5, 3), 26, [1.0, 2.0, 3.0], 11.0, 0.5, 0.0),
    ((2, 1), 4, None, None, 1.0, 0.0),
]


def from_octave_layout(octave, connectivity):
    """The Python layout of Octave's weights of the same array: axes
    reversed (the layer axis stays last), and layer 4, Octave's pair
    (i, j)--(i+1, j-1) at (i, j), stored at its other end (j-1, i+1)."""
    volume = connectivity in (6, 26)
    if not volume:
        octave = octave[:, :, np.newaxis, :]
    python = np.ascontiguousarray(np.transpose(octave, (2, 1, 0, 3)))
    if connectivity in (8, 26):
        python[..., 3] = 0
        python[:, :-1, 1:, 3] = np.transpose(octave[:-1, 1:, :, 3], (2, 1, 0))
    return python if volume else python[0]


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not installed")
def test_same_bits_as_octave_on_the_axis_reversed_array(tmp_path):
    rng = np.random.default_rng(17)
    mat = {"count": float(len(OCTAVE_CASES))}
    images = []
    for k, (shape, connectivity, spacing, sigma, lam, nan) in enumerate(OCTAVE_CASES, 1):
        image = random_image(rng, shape, nan, scale=255.0)
        images.append(image)
        mat[f"p{k}"] = {"image": image, "connectivity": float(connectivity), "lam": lam,
                        "spacing": np.zeros((0, 0)) if spacing is None else np.array(spacing, float),
                        "sigma": 0.0 if sigma is None else sigma}
    input_file, output_file = tmp_path / "images.mat", tmp_path / "weights.mat"
    scipy.io.savemat(input_file, mat)
    script = f"matlab_dir = '{REPO / 'matlab'}'; input_file = '{input_file}'; " \
             f"output_file = '{output_file}';" + OCTAVE_SCRIPT
    subprocess.run([OCTAVE, "--norc", "--no-history", "--no-window-system", "--quiet", "--eval", script],
                   check=True, timeout=300)
    out = scipy.io.loadmat(output_file)
    for k, ((shape, connectivity, spacing, sigma, lam, _), image) in enumerate(zip(OCTAVE_CASES, images), 1):
        octave = out[f"w{k}"]
        spatial = 3 if connectivity in (6, 26) else 2
        channels = len(shape) > spatial
        octave = octave.reshape(shape[:spatial] + (len(OFFSETS[connectivity]),), order="F")
        reversed_axes = tuple(range(spatial))[::-1] + ((spatial,) if channels else ())
        python = ebq.grid_weights(np.transpose(image, reversed_axes), connectivity,
                                  channel_axis=-1 if channels else None,
                                  spacing=None if spacing is None else spacing[::-1], sigma=sigma,
                                  lam=lam)
        case = f"case {k}: {shape}, connectivity {connectivity}"
        np.testing.assert_array_equal(bits(python), bits(from_octave_layout(octave, connectivity)),
                                      err_msg=case)


REFUSALS = [
    # (image shape, arguments, error, message part)
    ((4, 5, 6), dict(connectivity=4), ValueError,
     "connectivity: 4 is for 2-D grids, but the image has 3 spatial dimensions"),
    ((4, 5), dict(connectivity=26), ValueError, "connectivity: 26 is for 3-D grids"),
    ((4, 5, 3), dict(connectivity=6, channel_axis=2), ValueError, "connectivity: 6 is for 3-D grids"),
    ((4, 5), dict(connectivity=5), ValueError, "connectivity: expected 4 or 8 (2-D) or 6 or 26 (3-D)"),
    ((4, 5), dict(connectivity=4.0), TypeError, "connectivity: expected an integer"),
    ((4, 5, 3), dict(channel_axis=3), ValueError, "channel_axis: out of range for an image of 3"),
    ((4, 5, 3), dict(channel_axis=-4), ValueError, "channel_axis: out of range"),
    ((4, 5), dict(channel_axis=0), ValueError, "image: expected 2 or 3 spatial dimensions"),
    ((2, 3, 4, 5, 6), dict(), ValueError, "image: expected 2 or 3 spatial dimensions"),
    ((4, 5, 6), dict(spacing=(1.0, 2.0)), ValueError, "spacing: expected 3 numbers, one per spatial axis"),
    ((4, 5), dict(spacing=(1.0, 1.0, 1.0)), ValueError, "spacing: expected 2 numbers"),
    ((4, 5, 6), dict(spacing=(1.0, 0.0, 1.0)), ValueError, "spacing: expected a finite number greater than 0"),
    ((4, 5, 6), dict(spacing=(1.0, -2.0, 1.0)), ValueError, "spacing: expected a finite"),
    ((4, 5, 6), dict(spacing=(1.0, math.inf, 1.0)), ValueError, "spacing: expected a finite"),
    ((4, 5, 6), dict(spacing="111"), TypeError, "spacing: expected a sequence of 3 numbers"),
    ((4, 5), dict(sigma=0.0), ValueError, "sigma: expected a number greater than 0"),
    ((4, 5), dict(sigma=math.nan), ValueError, "sigma:"),
    ((4, 5), dict(lam=-1.0), ValueError, "lam: expected a finite number 0 or more"),
    ((4, 5), dict(lam=math.inf), ValueError, "lam:"),
    # Weights that would overflow single precision: Inf, or NaN at distance 0.
    ((4, 5), dict(lam=1e39), ValueError, "lam: lam / distance must be finite in single precision"),
    ((3, 4, 5), dict(lam=0.0, spacing=(1.0, 1e-200, 1.0)), ValueError,
     "lam: lam / distance must be finite in single precision; lam 0.0 over distance 0.0"),
    ((4, 5), dict(weights="flat"), ValueError, "weights: expected 'contrast' or 'uniform'"),
]


@pytest.mark.parametrize("shape,args,error,message", REFUSALS)
def test_refusals_name_the_argument(shape, args, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        ebq.grid_weights(np.zeros(shape), **args)


def test_refused_values():
    image = np.zeros((3, 4, 5))
    image[1, 2, 3] = -np.inf
    with pytest.raises(ValueError, match=r"image: image\[1, 2, 3\] is Inf"):
        ebq.grid_weights(image)
    with pytest.raises(TypeError, match="image: expected real numbers"):
        ebq.grid_weights(np.zeros((3, 4), complex))
    with pytest.raises(TypeError, match="image: cannot be read"):
        ebq.grid_weights([[1, 2], [3]])

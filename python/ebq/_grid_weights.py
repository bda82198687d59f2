"""ebq.grid_weights: the argument checks; the weights themselves are computed
in compiled code (python/src/grid_weights.cpp)."""

from __future__ import annotations

import math
import numbers
from typing import Any, Optional, Sequence

import numpy as np

from . import _native
from ._label import _integer, _real_array

_SPATIAL = {4: 2, 8: 2, 6: 3, 26: 3}


def _positive_real(value: Any, name: str, allow_zero: bool = False, allow_inf: bool = False) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real number, got {type(value).__name__}")
    number = float(value)
    if math.isnan(number) or (math.isinf(number) and not allow_inf) or number < 0 or \
            (number == 0 and not allow_zero):
        bound = "0 or more" if allow_zero else "greater than 0"
        raise ValueError(f"{name}: expected a {'' if allow_inf else 'finite '}number {bound}, "
                         f"got {value!r}")
    return number


def grid_weights(image, connectivity=None, channel_axis=None, spacing=None, sigma=None, lam=1.0,
                 weights="contrast") -> np.ndarray:
    """Contrast-sensitive pair weights of an image or volume grid.

    They come in the layout ``ebq.label`` takes as `pairwise`. The weight of neighbours p and q is

        lam * exp(-||I_p - I_q||**2 / (2 * sigma**2)) / distance(p, q)

    where ``||I_p - I_q||`` is the Euclidean distance of their values over
    the channels (in the image's units, in double precision) and
    ``distance(p, q)`` their physical distance: 1 for axis neighbours,
    sqrt(2) for diagonal ones, sqrt(3) for the corners of a 26-connected
    volume, or with `spacing` the length of the offset scaled by it. Each
    weight is rounded to float32 once. Octave's ``ebq_grid_weights`` gives
    the same bits for the axis-reversed array. Large images are computed
    on several threads, with the same bits.

    Parameters
    ----------
    image : array_like
        (H, W) or (D, H, W) values, of any real or boolean dtype, or with
        `channel_axis` one more axis of channels. NaN marks a pixel without
        neighbours: its weights are 0 (uniform ones too) and its pairs do
        not count towards the default `sigma`. Inf is refused.
    connectivity : {4, 8, 6, 26}, optional
        4 or 8 for a 2-D image (default 4), 6 or 26 for a volume
        (default 6).
    channel_axis : int, optional
        The axis of `image` that holds channels (negative counts from the
        end), as scikit-image's functions take it. Default: none, so a 3-D
        array is a volume.
    spacing : sequence of float, optional
        The pixel size along each spatial axis, (sy, sx) or (sz, sy, sx),
        finite and greater than 0 (default: all 1).
    sigma : float, optional
        The contrast scale, greater than 0. Default: the root mean square of
        ``||I_p - I_q||`` over every pair of the chosen connectivity (summed
        in double, layer after layer, each over its sites in C order); for a
        flat image, where that is 0, every weight is ``lam / distance``.
    lam : float, optional
        The weight of equal neighbours, finite, 0 or more (default 1);
        ``lam / distance`` must be finite in float32.
    weights : {'contrast', 'uniform'}, optional
        'uniform' gives every pair ``lam / distance``, whatever the image.

    Returns
    -------
    numpy.ndarray
        The weights, float32 and C-contiguous: (H, W, 2) for 4-connectivity, ``[..., 0]``
        the pair (y, x)--(y, x+1), ``[..., 1]`` (y, x)--(y+1, x); (H, W, 4)
        for 8 with also (y, x)--(y+1, x+1) and (y, x)--(y+1, x-1);
        (D, H, W, 3) for 6: (z, y, x+1), (z, y+1, x), (z+1, y, x);
        (D, H, W, 13) for 26: the four 2-D layers within each plane, then
        (z+1, y, x), (z+1, y, x-1), (z+1, y, x+1), (z+1, y-1, x),
        (z+1, y+1, x), (z+1, y-1, x-1), (z+1, y-1, x+1), (z+1, y+1, x-1),
        (z+1, y+1, x+1). Every pair is stored at (z, y, x); entries whose
        neighbour is outside the grid are 0.

    Raises
    ------
    TypeError
        An image of non-numbers, an argument of the wrong type.
    ValueError
        A `connectivity` that does not match the image's spatial
        dimensions, `channel_axis` out of range, `spacing` of the wrong
        length or not positive, Inf in the image, a `lam` whose
        ``lam / distance`` overflows float32.

    Examples
    --------
    >>> import numpy as np, ebq
    >>> volume = np.zeros((4, 5, 6)); volume[:, :, 3:] = 1.0
    >>> ebq.grid_weights(volume, spacing=(2.0, 1.0, 1.0)).shape
    (4, 5, 6, 3)
    """
    values = _real_array(image, "image")
    if values.dtype.kind == "f":
        infinite = np.isinf(values)
        if infinite.any():
            where = ", ".join(str(int(k)) for k in np.unravel_index(int(np.argmax(infinite)),
                                                                    values.shape))
            raise ValueError(f"image: image[{where}] is Inf; NaN marks a pixel without "
                             f"neighbours, every other value must be finite")
        del infinite
    ndim = values.ndim
    if channel_axis is not None:
        axis = _integer(channel_axis, "channel_axis")
        if not -ndim <= axis < ndim:
            raise ValueError(f"channel_axis: out of range for an image of {ndim} dimensions "
                             f"(expected -{ndim} .. {ndim - 1}), got {axis}")
        values = np.moveaxis(values, axis, -1)
    else:
        values = values[..., np.newaxis]
    spatial = values.ndim - 1
    if spatial not in (2, 3):
        raise ValueError(f"image: expected 2 or 3 spatial dimensions (H, W) or (D, H, W), plus "
                         f"channel_axis for channels; got shape {np.shape(image)}"
                         + ("" if channel_axis is None else f" with channel_axis={channel_axis}"))
    if connectivity is None:
        connectivity = 4 if spatial == 2 else 6
    number = _integer(connectivity, "connectivity")
    if number not in _SPATIAL or isinstance(connectivity, (bool, np.bool_)):
        raise ValueError(f"connectivity: expected 4 or 8 (2-D) or 6 or 26 (3-D), got {connectivity!r}")
    if _SPATIAL[number] != spatial:
        hint = (" (pass channel_axis for an image with channels)" if spatial == 3 and channel_axis is None
                else "")
        raise ValueError(f"connectivity: {number} is for {_SPATIAL[number]}-D grids, but the image "
                         f"has {spatial} spatial dimensions, shape {np.shape(image)}{hint}")
    step = [1.0, 1.0, 1.0]
    if spacing is not None:
        if isinstance(spacing, (str, bytes)) or not isinstance(spacing, (Sequence, np.ndarray)):
            raise TypeError(f"spacing: expected a sequence of {spatial} numbers, got "
                            f"{type(spacing).__name__}")
        if len(spacing) != spatial:
            raise ValueError(f"spacing: expected {spatial} numbers, one per spatial axis, got "
                             f"{len(spacing)}")
        step[3 - spatial:] = [_positive_real(s, "spacing") for s in spacing]
    scale = None if sigma is None else _positive_real(sigma, "sigma", allow_inf=True)
    factor = _positive_real(lam, "lam", allow_zero=True)
    if weights not in ("contrast", "uniform"):
        raise ValueError(f"weights: expected 'contrast' or 'uniform', got {weights!r}")
    if values.dtype not in (np.float32, np.float64) or not values.dtype.isnative or \
            not values.flags.aligned:  # the compiled code reads whole aligned numbers
        values = values.astype(np.float64)  # exact for booleans and integers below 2**53
    grid = values if spatial == 3 else values[np.newaxis]
    out = _native.grid_weights(grid, number, tuple(step), scale, factor, weights == "uniform")
    return out if spatial == 3 else out[0]

"""ebq.ebbrin and ebq.quellin: the two Octave/MATLAB plug-ins' contracts.

The checks run in the plug-ins' order with their messages; arrays are seen
as MATLAB sees them (a 1-D array of n values is an n x 1 matrix, trailing
singleton axes do not count, sites in column-major order). The run uses the
labelling core exactly as the plug-ins do, so the results are the same bits.

The checks are a twin of checkArguments in plugin/frontend.cpp: the same
tests in the same order, so that the first refusal is the same one. A
change of either must be made in both; the texts they share are the table
_TEXT below, in the order the checks use them.
"""

from __future__ import annotations

import math
from typing import Any, Optional, Tuple

import numpy as np

from . import _native
from ._label import _csc_pairs, _new_job

_MAX_EXTENT = 2147483647

# The plug-ins' refusals, as plugin/frontend.cpp words them.
_TEXT = {
    "flag": "ExpansionFlag must be a non-empty full array of class DOUBLE",
    "class_double": "Class must be a vector of class DOUBLE",
    "class_sparse": "Class must be a full vector, not a sparse one",
    "class_vector": "Class must be a vector",
    "unary_single": "Unary term must be a matrix of class SINGLE",
    "labelcost_single": "Labelcost term must be a matrix of class SINGLE",
    "guide_single": "Guided image must be a matrix of class SINGLE",
    "class_extent": "Class must have at most 2147483647 rows, columns and elements",
    "unary_extent": "Unary term must have at most 2147483647 rows, columns and elements",
    "labelcost_extent": "Labelcost must have at most 2147483647 rows, columns and elements",
    "guide_extent": "Guided image must have at most 2147483647 rows, columns and elements",
    "channel_extent": "Channel images must have at most 2147483647 rows, columns and elements",
    "guide_size": "Size of the guided image must match the number of pixels",
    "channel_size": "Size of every channel image must match the number of pixels",
    "class_size": "Class size does not match cols in Unary term.",
    "labelcost_size": "Labelcost is not symmetric or does not match rows in Unary term.",
    "pairwise_size": "Pairwise is not symmetric or does not match cols in Unary term.",
    "pairwise_sparse": "Pairwise must be a sparse matrix of class DOUBLE",
    "class_empty": "Class must not be empty",
    "no_label": "Class values must be label numbers, but Unary term has no rows: there is no label",
    "class_values": "Class values must be label numbers from 0 to {}",
}


class _Matrix:
    """An argument as a MATLAB array: class, dimensions, rows, columns."""

    def __init__(self, value: Any):
        import scipy.sparse as sparse

        self.sparse = sparse.issparse(value)
        if self.sparse:
            self.value = value
            self.dtype = value.dtype
            dims = list(value.shape)
        else:
            self.value = np.asarray(value)
            self.dtype = self.value.dtype
            dims = list(self.value.shape) + [1] * max(0, 2 - self.value.ndim)
            while len(dims) > 2 and dims[-1] == 1:
                dims.pop()
        self.ndims = len(dims)
        self.rows = dims[0]
        self.cols = math.prod(dims[1:])

    def is_double(self) -> bool:
        return self.dtype == np.float64

    def is_single(self) -> bool:
        return self.dtype == np.float32

    def is_single_matrix(self) -> bool:
        return self.ndims == 2 and self.is_single()

    def within_limits(self) -> bool:
        return (self.rows <= _MAX_EXTENT and self.cols <= _MAX_EXTENT
                and self.rows * self.cols <= _MAX_EXTENT)

    def elements(self) -> int:
        return self.rows * self.cols

    def column_major(self) -> np.ndarray:
        """The values in MATLAB element order, 1-D and contiguous (a view
        when the array is in Fortran order or 1-D)."""
        return np.ascontiguousarray(self.value.reshape(-1, order="F"))


def _expansion(flag: Any) -> bool:
    """The move kind: expansion when the flag's first value is > 0. A Python
    number stands for a double scalar."""
    if isinstance(flag, (bool, int, float)):  # numpy's float64 scalar is a float too
        return flag > 0  # as a double would compare (no int is too large for this)
    m = _Matrix(flag)
    if not m.is_double() or m.sparse:
        raise TypeError(_TEXT["flag"])
    if m.elements() == 0:
        raise ValueError(_TEXT["flag"])
    return bool(m.value.reshape(-1, order="F")[0] > 0.0)


def _class_or_shape_error(m: _Matrix) -> type:
    """TypeError for a wrong class (or a sparse array), ValueError for a
    single array with the wrong number of dimensions."""
    return TypeError if m.sparse or not m.is_single() else ValueError


def _check(class_: _Matrix, unary: _Matrix, pairwise: _Matrix, labelcost: _Matrix,
           images: Tuple[_Matrix, ...]) -> Tuple[int, int]:
    """The plug-ins' checks in their order; returns (numLabels, numSites)."""
    guide, channels = images[0], images[1:]
    if not class_.is_double():
        raise TypeError(_TEXT["class_double"])
    if class_.sparse:
        raise TypeError(_TEXT["class_sparse"])
    if class_.rows != 1 and class_.cols != 1:
        raise ValueError(_TEXT["class_vector"])
    if not unary.is_single_matrix() or unary.sparse:
        raise _class_or_shape_error(unary)(_TEXT["unary_single"])
    if not labelcost.is_single():
        raise TypeError(_TEXT["labelcost_single"])
    for image in images:
        if not image.is_single_matrix() or image.sparse:
            raise _class_or_shape_error(image)(_TEXT["guide_single"])

    if not class_.within_limits():
        raise ValueError(_TEXT["class_extent"])
    if not unary.within_limits():
        raise ValueError(_TEXT["unary_extent"])
    if not labelcost.within_limits():
        raise ValueError(_TEXT["labelcost_extent"])
    if not guide.within_limits():
        raise ValueError(_TEXT["guide_extent"])
    if not all(channel.within_limits() for channel in channels):
        raise ValueError(_TEXT["channel_extent"])

    num_labels, num_sites = unary.rows, unary.cols
    if guide.elements() != num_sites:
        raise ValueError(_TEXT["guide_size"])
    if any(channel.elements() != num_sites for channel in channels):
        raise ValueError(_TEXT["channel_size"])
    if class_.rows != num_sites and class_.cols != num_sites:
        raise ValueError(_TEXT["class_size"])
    if labelcost.rows != labelcost.cols or labelcost.rows != num_labels:
        raise ValueError(_TEXT["labelcost_size"])
    if pairwise.rows != num_sites or pairwise.cols != num_sites:
        raise ValueError(_TEXT["pairwise_size"])
    if not pairwise.sparse or not pairwise.is_double():
        raise TypeError(_TEXT["pairwise_sparse"])

    if num_sites == 1 and class_.elements() == 0:
        raise ValueError(_TEXT["class_empty"])
    used = 1 if num_sites == 1 else num_sites
    values = class_.column_major()[:used]
    if used and (num_labels == 0 or not ((values > -1.0) & (values < num_labels)).all()):
        if num_labels == 0:
            raise ValueError(_TEXT["no_label"])
        raise ValueError(_TEXT["class_values"].format(num_labels - 1))
    return num_labels, num_sites


def _single_site(class_values: np.ndarray, costs: np.ndarray) -> Tuple[np.ndarray, float, float]:
    """One site: the label of least cost, the initial label winning ties (a
    NaN cost never wins), as the plug-ins answer it."""
    label, before, after = _native.single_site(costs, int(class_values[0]))
    return np.array([label], dtype=np.float64), before, after


def _run(class_: Any, unary: Any, pairwise: Any, labelcost: Any, images: tuple,
         expansion: Any, pair_cost: str) -> Tuple[np.ndarray, float, float]:
    expand = False if expansion is None else _expansion(expansion)
    c = _Matrix(class_)
    u = _Matrix(unary)
    p = _Matrix(pairwise)
    ims = tuple(_Matrix(image) for image in images)
    num_labels, num_sites = _check(c, u, p, _Matrix(labelcost), ims)

    # Unary as its numLabels x numSites matrix; the transposed view is the
    # (sites, labels) array the core reads, in place for either memory order.
    costs = u.value.reshape((num_labels, num_sites), order="F")
    class_values = c.column_major()
    if num_sites == 1:
        return _single_site(class_values, costs[:, 0])

    job = _new_job(costs.T, (num_sites,), pairs=_csc_pairs(p.value, num_sites, "Pairwise"),
                   pair_cost=pair_cost, guide=ims[0].column_major(),
                   channels=tuple(m.column_major() for m in ims[1:]) or None,
                   init=np.trunc(class_values[:num_sites]).astype(np.int32),
                   moves="expansion" if expand else "swap", max_sweeps=10, random_order=False,
                   seed=None, guard=False, progress=None, threads=_native.default_threads(),
                   threads_by_size=True, single_precision_figures=True, solver="general")
    raw = _native.solve(job)
    return raw["labels"].astype(np.float64), raw["energy_before"], raw["energy"]


def ebbrin(class_, unary, pairwise, labelcost, guide,
           expansion: Optional[Any] = None) -> Tuple[np.ndarray, float, float]:
    """The plug-in Ebbrin in Python, with the same checks, messages and bits.

    Labels the sites of a general graph under the guided pair cost: a pair
    whose site with the larger guide value has the strictly smaller label
    pays 10000 x weight, any other pair ``|label1 - label2|`` x weight. At
    most 10 sweeps. Arrays in Fortran order (the plug-ins' own layout) are
    read in place, C-ordered `unary` too; other forms are converted.

    Parameters
    ----------
    class_ : array_like of float64
        Vector of numSites initial labels, 0-based (truncated toward zero).
    unary : array_like of float32
        The (numLabels, numSites) data costs; column s holds the costs of
        site s.
    pairwise : scipy.sparse matrix of float64
        (numSites, numSites); every stored entry below the diagonal is a
        neighbour pair with that weight.
    labelcost : array_like of float32
        (numLabels, numLabels); checked for class and shape only.
    guide : array_like of float32
        A 2-D array of numSites values in column-major order.
    expansion : optional
        A float64 array whose first value > 0 selects expansion moves, else
        (and when absent) swap moves; a Python number is taken as a double
        scalar.

    Returns
    -------
    labels : numpy.ndarray
        The numSites labels, as float64.
    energy_before, energy_after : float
        The energies of the start and of the result, summed in float32 as
        the plug-ins sum them (not in float64 as `label` does).

    Raises
    ------
    TypeError
        For an input of the wrong class, with the plug-in's message.
    ValueError
        For an input of the wrong shape or values, with the plug-in's
        message.

    See Also
    --------
    quellin : The same with the order penalty gated by three channels.
    label : The general labelling function.

    Examples
    --------
    Three sites in a chain, two labels; the guide rises from site 0 to 2,
    so labels must not fall along it:

    >>> import numpy as np
    >>> import scipy.sparse as sparse
    >>> import ebq
    >>> unary = np.array([[0, 5, 9], [9, 5, 0]], np.float32)
    >>> chain = sparse.csc_matrix(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], float))
    >>> guide = np.array([[1, 2, 3]], np.float32)
    >>> ebq.ebbrin(np.zeros(3), unary, chain, np.zeros((2, 2), np.float32), guide, 1.0)
    (array([0., 0., 1.]), 14.0, 6.0)
    """
    return _run(class_, unary, pairwise, labelcost, (guide,), expansion, "guided")


def quellin(class_, unary, pairwise, labelcost, guide, ch1, ch2, ch3,
            expansion: Optional[Any] = None) -> Tuple[np.ndarray, float, float]:
    """The plug-in Quellin in Python, with the same checks, messages and bits.

    As `ebbrin`, with three channel images: the order penalty applies only
    between sites where every channel differs by less than 1; elsewhere a
    pair pays ``|label1 - label2|`` x weight.

    Parameters
    ----------
    class_ : array_like of float64
        As for `ebbrin`.
    unary : array_like of float32
        As for `ebbrin`.
    pairwise : scipy.sparse matrix of float64
        As for `ebbrin`.
    labelcost : array_like of float32
        As for `ebbrin`.
    guide : array_like of float32
        As for `ebbrin`.
    ch1, ch2, ch3 : array_like of float32
        The channel images, 2-D arrays of numSites values each in
        column-major order.
    expansion : optional
        As for `ebbrin`.

    Returns
    -------
    labels : numpy.ndarray
        The numSites labels, as float64.
    energy_before, energy_after : float
        The energies of the start and of the result.

    Raises
    ------
    TypeError
        For an input of the wrong class, with the plug-in's message.
    ValueError
        For an input of the wrong shape or values, with the plug-in's
        message.

    See Also
    --------
    ebbrin : The same without the channels.

    Examples
    --------
    The chain of the `ebbrin` example, with a channel that differs by 5
    between sites 1 and 2, which lifts the order penalty there:

    >>> import numpy as np
    >>> import scipy.sparse as sparse
    >>> import ebq
    >>> unary = np.array([[0, 5, 9], [9, 5, 0]], np.float32)
    >>> chain = sparse.csc_matrix(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], float))
    >>> guide = np.array([[3, 2, 1]], np.float32)
    >>> flat = np.zeros((1, 3), np.float32)
    >>> edge = np.array([[0, 0, 5]], np.float32)
    >>> ebq.quellin(np.zeros(3), unary, chain, np.zeros((2, 2), np.float32), guide,
    ...             edge, flat, flat, 1.0)
    (array([0., 0., 1.]), 14.0, 6.0)
    """
    return _run(class_, unary, pairwise, labelcost, (guide, ch1, ch2, ch3), expansion,
                "gated_guided")

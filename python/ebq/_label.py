"""ebq.label and ebq.label_many: the argument checks and conversions.

Every argument is checked and converted here, once, into a job: an
ebq._native.Job, whose typed fields hold arrays in the forms the compiled
module reads in place (see python/src/labeling.cpp). A misspelt field or a
value of the wrong type fails where the job is built. Nothing is copied that
is already in such a form: float32 data costs are read through their
strides, a CSC matrix through its own index and value arrays.
"""

from __future__ import annotations

import math
import warnings
import numbers
import operator
import os
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, List, Mapping, Optional, Tuple

import numpy as np

from . import _native

_FLOAT32_MAX = float(np.finfo(np.float32).max)
_INT32_MAX = 2**31 - 1
_FAMILIES = ("potts", "linear", "quadratic")


@dataclass(eq=False)
class Result:
    """What a labelling run returns.

    Results pickle, so they can travel between processes (Dask does that).
    Two results are equal (``==``) when every attribute is: arrays element
    by element and of the same dtype, `time` included, so a result equals
    its pickled copy, while two runs of one problem usually differ in
    `time`.

    Attributes
    ----------
    labels : numpy.ndarray
        int32 labels 0 .. L-1, of shape (H, W) for the image grid, (D, H, W)
        for a volume and (N,) for the general graph.
    energy : float
        Energy of `labels`: its float32 terms summed in float64 (see
        `label`).
    energy_before : float
        Energy of the starting labelling.
    energy_per_sweep : numpy.ndarray
        float64 array: the energy after every sweep.
    data_energy, pair_energy, label_energy : float
        The parts of `energy` (energy = data + pair + label in float64);
        `label_energy` is the cost of the labels and label subsets in use
        (0 without label costs).
    labels_used : numpy.ndarray
        int32, ascending: the labels some site has.
    sweeps : int
        Sweeps run to their end (a sweep that the time limit or `progress`
        cut short is not counted, nor in `energy_per_sweep`; its moves are
        in `moves`).
    moves : int
        Moves solved (each expansion or swap attempted).
    time : float
        Wall time of the engine run in seconds.
    stop_reason : {'converged', 'sweep_limit', 'tolerance', 'time_limit', 'cancelled'}
        Why the run ended: a sweep that did not lower the energy, the sweep
        limit, a sweep that lowered it by less than `tolerance` allows, the
        time limit, or `progress` returning False.
    moves_refused : int
        Moves the guard refused because they raised the energy.
    seed : int or None
        Seed of the random label order (with ``random_order=True``), which
        repeats the run when passed as `seed`; None otherwise.
    solver : {'grid', 'general'}
        The max-flow solver the moves ran on (see `label`'s `solver`).

    Examples
    --------
    >>> import numpy as np
    >>> import ebq
    >>> r = ebq.label(np.array([[[0, 4], [3, 1]]], np.float32), 1.0, "potts")
    >>> r.labels, r.energy, r.stop_reason
    (array([[0, 1]], dtype=int32), 2.0, 'converged')
    """

    labels: np.ndarray
    energy: float
    energy_before: float
    energy_per_sweep: np.ndarray
    data_energy: float
    pair_energy: float
    sweeps: int
    moves: int
    time: float
    stop_reason: str
    moves_refused: int = 0
    seed: Optional[int] = field(default=None)
    solver: str = "general"
    label_energy: float = 0.0
    labels_used: Optional[np.ndarray] = field(default=None)

    # Compares values, arrays element by element (so a result equals its
    # pickled copy); results are mutable, so they have no hash.
    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Result):
            return NotImplemented
        return (np.array_equal(self.labels, other.labels)
                and self.labels.dtype == other.labels.dtype
                and np.array_equal(self.energy_per_sweep, other.energy_per_sweep)
                and _same_optional_array(self.labels_used, other.labels_used)
                and self.label_energy == other.label_energy
                and (self.energy, self.energy_before, self.data_energy, self.pair_energy,
                     self.sweeps, self.moves, self.time, self.stop_reason, self.moves_refused,
                     self.seed, self.solver)
                == (other.energy, other.energy_before, other.data_energy, other.pair_energy,
                    other.sweeps, other.moves, other.time, other.stop_reason,
                    other.moves_refused, other.seed, other.solver))

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return (f"Result(labels=<{self.labels.dtype} {self.labels.shape}>, energy={self.energy!r}, "
                f"energy_before={self.energy_before!r}, sweeps={self.sweeps}, moves={self.moves}, "
                f"time={self.time:.3g}, stop_reason={self.stop_reason!r})")

    @classmethod
    def _from_native(cls, raw: dict, random_order: bool) -> "Result":
        return cls(
            labels=raw["labels"],
            energy=raw["energy"],
            energy_before=raw["energy_before"],
            energy_per_sweep=raw["energy_per_sweep"],
            data_energy=raw["data_energy"],
            pair_energy=raw["pair_energy"],
            sweeps=raw["sweeps"],
            moves=raw["moves"],
            time=raw["time"],
            stop_reason=raw["stop_reason"],
            moves_refused=raw["moves_refused"],
            seed=raw["seed"] if random_order else None,
            solver=raw["solver"],
            label_energy=raw["label_energy"],
            labels_used=raw["labels_used"],
        )


def _same_optional_array(a: Optional[np.ndarray], b: Optional[np.ndarray]) -> bool:
    if a is None or b is None:
        return a is None and b is None
    return a.dtype == b.dtype and np.array_equal(a, b)


# ---- the job -------------------------------------------------------------------


def _new_job(data: np.ndarray, labels_shape: tuple, **fields: Any) -> "_native.Job":
    """The one builder of jobs, for ebq.label and the plug-ins' functions:
    `data` the (sites, labels) costs (converted once if the engine cannot
    read them in place), then every field given. A name that is no field
    raises AttributeError here, a value of the wrong type TypeError."""
    job = _native.Job(_float32_view(data), tuple(labels_shape))
    for name, value in fields.items():
        setattr(job, name, value)
    return job


# ---- conversions ---------------------------------------------------------------


def _real_array(value: Any, name: str) -> np.ndarray:
    """`value` as an ndarray of real numbers (no copy when it is one)."""
    try:
        array = np.asarray(value)
    except Exception as error:  # e.g. ragged nested lists
        raise TypeError(f"{name}: cannot be read as an array of numbers ({error})") from None
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name}: expected real numbers, got an array of dtype {array.dtype}")
    return array


def _float32(array: np.ndarray, name: str, trailing: tuple = (), checked: bool = True) -> np.ndarray:
    """`array` as float32: itself when it is float32, else numpy's cast,
    which rounds every value once. A finite value beyond float32's range,
    which the cast would turn into +-Inf (with a RuntimeWarning), is refused
    (see _refuse_beyond; `trailing` as there): an Inf the caller did not
    write would change what the value means (a forbidden label, say) or be
    refused as an Inf it is not. checked=False leaves that to the caller,
    for the entries it reads."""
    if array.dtype == np.float32:
        return array
    with np.errstate(over="ignore"):
        single = array.astype(np.float32)
    if checked:
        _refuse_beyond(array, single, name, trailing=trailing)
    return single


def _refuse_beyond(wide: np.ndarray, single: np.ndarray, name: str, first: tuple = (),
                   trailing: tuple = ()) -> None:
    """Refuses a finite value of `wide` that its float32 cast `single` made
    infinite, naming it and its index: the index in `wide` shifted by
    `first` (where `wide` starts in the caller's argument) and followed by
    `trailing` (the caller's index of the slice `wide`)."""
    # Only floats wider than float32 can overflow; min and max carry any Inf
    # and NaN along and make no array of their own.
    if not (wide.dtype.kind == "f" and wide.dtype.itemsize > 4 and single.size) or \
            (np.isfinite(single.min()) and np.isfinite(single.max())):
        return
    beyond = np.isinf(single) & np.isfinite(wide)
    if not beyond.any():
        return
    index = np.unravel_index(int(np.argmax(beyond)), wide.shape)
    where = tuple(int(k) + (first[a] if a < len(first) else 0) for a, k in enumerate(index)) + trailing
    at = f" at [{', '.join(map(str, where))}]" if where else ""
    raise ValueError(f"{name}: {wide[index]}{at} is beyond float32's range (finite magnitudes up "
                     f"to 3.4028235e+38)")


def _float32_view(array: np.ndarray) -> np.ndarray:
    """`array` in a form the engine reads through its strides: itself when it
    is native float32, aligned, and every stride is a whole number of
    elements; else (other dtypes, a field of a structured array, ...) a
    C-ordered float32 copy."""
    if (array.dtype == np.float32 and array.flags.aligned
            and all(stride % 4 == 0 for stride in array.strides)):
        return array
    return np.array(array, dtype=np.float32, order="C")  # a new array is aligned


def _integer(value: Any, name: str) -> int:
    """An integer argument as a Python int. Anything that is no integer (a
    float too, even a whole one) is refused, as numpy and Python refuse
    floats as indices."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}") from None


def _check_weights(values: np.ndarray, name: str) -> None:
    """Refuses weights that are NaN or infinite in single precision (also
    finite doubles beyond its range); warns once about negative ones."""
    if values.size == 0:
        return
    single = _float32(values, name)
    # min and max carry any NaN along, and make no array of their own.
    lowest, highest = single.min(), single.max()
    if not (np.isfinite(lowest) and np.isfinite(highest)):
        raise ValueError(f"{name}: weights must be finite numbers (NaN, Inf and values beyond "
                         f"single precision are refused)")
    if lowest < 0:
        warnings.warn(f"{name}: negative weights reward label changes; the moves are then only "
                      f"approximate", RuntimeWarning, stacklevel=4)


def _weights(array: np.ndarray, name: str, trailing: tuple = ()) -> np.ndarray:
    """A C-contiguous float32 copy or view of edge weights, refusing NaN and
    infinite values (`trailing` as for _float32)."""
    out = np.ascontiguousarray(_float32(array, name, trailing)).reshape(-1)
    _check_weights(out, name)
    return out


def _finite_or_inf_float(value: Any, name: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real number, got {type(value).__name__}")
    try:
        number = float(value)
    except OverflowError:  # an int beyond the range of doubles
        number = math.inf if value > 0 else -math.inf
    if math.isnan(number):
        raise ValueError(f"{name}: must not be NaN")
    return number


def _check_every_site_has_a_label(costs: np.ndarray) -> None:
    """Refuses data costs (float32, no NaN or -Inf) in which some site has
    no label of finite cost, naming the first such site (0-based)."""
    if not costs.size or costs.max() < np.inf:
        return
    blocked = costs.min(axis=-1) == np.inf  # one value per site
    if not blocked.any():
        return
    site = np.unravel_index(int(np.argmax(blocked)), blocked.shape)
    where = ", ".join(str(int(k)) for k in site)
    what = {2: f"pixel ({where})", 3: f"voxel ({where})"}.get(len(site), f"site {where}")
    raise ValueError(f"unary: unary[{where}, :] is Inf for every label: {what} can take no label "
                     f"(a site needs at least one label of finite cost)")


def _check_site_count(count: int, name: str) -> None:
    if count > _INT32_MAX:
        raise ValueError(f"{name}: at most {_INT32_MAX} sites are supported, got {count}")


def _connectivity(value: Any, volume: bool) -> int:
    """The grid's connectivity: 4 (default) or 8 for an image, 6 (default)
    or 26 for a volume."""
    if value is None:
        return 6 if volume else 4
    number = _integer(value, "connectivity")
    if number not in (4, 8, 6, 26) or isinstance(value, (bool, np.bool_)):
        raise ValueError(f"connectivity: expected 4 or 8 (image), 6 or 26 (volume), got {value!r}")
    if volume and number in (4, 8):
        raise ValueError(f"connectivity: {number} is for an image (unary of shape (H, W, L)); a "
                         f"volume (unary of shape (D, H, W, L)) is 6- or 26-connected")
    if not volume and number in (6, 26):
        raise ValueError(f"connectivity: {number} is for a volume (unary of shape (D, H, W, L)); "
                         f"an image (unary of shape (H, W, L)) is 4- or 8-connected")
    return number


# Python's volume layers as (dz, dy, dx): the offset from the voxel that
# stores a pair's weight to the pair's other voxel.
_VOLUME_LAYERS = {
    6: ((0, 0, 1), (0, 1, 0), (1, 0, 0)),
    26: ((0, 0, 1), (0, 1, 0), (0, 1, 1), (0, 1, -1), (1, 0, 0), (1, 0, -1), (1, 0, 1),
         (1, -1, 0), (1, 1, 0), (1, -1, -1), (1, -1, 1), (1, 1, -1), (1, 1, 1)),
}


def _used_entries(shape: tuple, offset: tuple) -> tuple:
    """The slices of a (D, H, W) layer whose pairs lie inside the volume."""
    return tuple(slice(0, n - d) if d > 0 else slice(-d, n) for n, d in zip(shape, offset))


def _scipy_sparse_refused(pairwise: Any, form: str) -> None:
    try:
        import scipy.sparse as sparse

        if sparse.issparse(pairwise):
            raise TypeError(f"pairwise: a sparse matrix goes with unary of shape (N, L) "
                            f"(the general-graph form), not with {form}")
    except ImportError:  # pragma: no cover - scipy is a dependency
        pass


def _volume_neighborhood(job: "_native.Job", unary_shape: tuple, pairwise: Any,
                         connectivity: int) -> None:
    depth, height, width, _ = unary_shape
    job.connectivity = connectivity
    if pairwise is None:
        return
    _scipy_sparse_refused(pairwise, "a (D, H, W, L) volume")
    weights = _real_array(pairwise, "pairwise")
    if weights.ndim == 0:
        single = _float32(weights, "pairwise").reshape(1)
        _check_weights(single, "pairwise")
        job.weight = float(single[0])
        return
    volume = (depth, height, width)
    if weights.ndim != 4 or weights.shape[:3] != volume or weights.shape[3] not in (3, 13):
        raise ValueError(
            f"pairwise: expected None, a number, or an array of shape {volume + (3,)} or "
            f"{volume + (13,)} for a volume of {depth} x {height} x {width} voxels, got shape "
            f"{weights.shape}")
    layers = weights.shape[3]
    wanted = 6 if layers == 3 else 26
    if layers == 13 and connectivity != 26:
        raise ValueError("pairwise: a (D, H, W, 13) array holds the weights of a 26-connected "
                         "volume; pass connectivity=26")
    if layers == 3 and connectivity != 6:
        raise ValueError("pairwise: a (D, H, W, 3) array holds the weights of a 6-connected "
                         "volume; connectivity=26 needs a (D, H, W, 13) array")
    # Only the entries of pairs inside the volume are checked and read.
    single = _float32(weights, "pairwise", checked=False)
    for k, offset in enumerate(_VOLUME_LAYERS[wanted]):
        used = _used_entries(volume, offset)
        if single is not weights:
            _refuse_beyond(weights[used + (k,)], single[used + (k,)], "pairwise",
                           first=tuple(s.start for s in used), trailing=(k,))
        _check_weights(single[used + (k,)], "pairwise")
    job.layers = _float32_view(single.reshape(depth * height * width, layers))


def _grid_neighborhood(job: "_native.Job", unary_shape: tuple, pairwise: Any,
                       connectivity: int) -> None:
    height, width, _ = unary_shape
    job.connectivity = connectivity
    if pairwise is None:
        return
    _scipy_sparse_refused(pairwise, "an (H, W, L) grid")
    layers = ("right", "down", "diagonal", "anti_diagonal")
    weights = _real_array(pairwise, "pairwise")
    if weights.ndim == 0:
        count = 4 if connectivity == 8 else 2
        single = _float32(weights, "pairwise").reshape(1)
        _check_weights(single, "pairwise")
        plane = np.full(height * width, single[0], dtype=np.float32)
        for layer in layers[:count]:
            setattr(job, layer, plane)
        return
    if weights.ndim != 3 or weights.shape[:2] != (height, width) or weights.shape[2] not in (2, 4):
        raise ValueError(
            f"pairwise: expected None, a number, or an array of shape ({height}, {width}, 2) or "
            f"({height}, {width}, 4) for a grid of {height} x {width} sites, got shape {weights.shape}")
    directions = weights.shape[2]
    if directions == 4 and connectivity != 8:
        raise ValueError("pairwise: an (H, W, 4) array holds the weights of an 8-connected grid; "
                         "pass connectivity=8")
    if directions == 2 and connectivity != 4:
        raise ValueError("pairwise: an (H, W, 2) array holds the weights of a 4-connected grid; "
                         "connectivity=8 needs an (H, W, 4) array")
    for d in range(directions):
        setattr(job, layers[d], _weights(weights[:, :, d], "pairwise", (d,)))


def _csc_pairs(pairwise: Any, num_sites: int, name: str) -> tuple:
    """The (indptr, indices, data) arrays of a CSC form of a scipy.sparse
    matrix, read without a copy when it already is CSC with int32/int64
    indices and float32/float64 values."""
    matrix = pairwise if pairwise.format == "csc" else pairwise.tocsc()
    if matrix.shape != (num_sites, num_sites):
        raise ValueError(f"{name}: expected a sparse matrix of shape ({num_sites}, {num_sites}), "
                         f"got {matrix.shape}")
    data = matrix.data
    if data.dtype.kind not in "biuf":
        raise TypeError(f"{name}: expected real weights, got dtype {data.dtype}")
    if data.dtype not in (np.float32, np.float64):
        data = data.astype(np.float64)
    indptr, indices = matrix.indptr, matrix.indices
    index_type = np.int64 if np.int64 in (indptr.dtype, indices.dtype) else np.int32
    indptr = np.ascontiguousarray(indptr, dtype=index_type)
    indices = np.ascontiguousarray(indices, dtype=index_type)
    data = np.ascontiguousarray(data)
    if indptr.shape != (num_sites + 1,) or indptr[0] != 0 or (np.diff(indptr) < 0).any():
        raise ValueError(f"{name}: malformed sparse matrix (column starts)")
    stored = int(indptr[-1])
    if indices.shape[0] < stored or data.shape[0] < stored:
        raise ValueError(f"{name}: malformed sparse matrix (fewer entries than its column starts)")
    if stored and (indices[:stored].min() < 0 or indices[:stored].max() >= num_sites):
        raise ValueError(f"{name}: malformed sparse matrix (row index out of range)")
    _check_weights(data[:stored], name)
    if _only_above_diagonal(indptr, indices[:stored]):
        warnings.warn(f"{name}: has entries only above the diagonal; only entries below it are "
                      f"read, so no pair is linked (use scipy.sparse.tril(W, -1) or W.T for a "
                      f"matrix stored above the diagonal)", RuntimeWarning, stacklevel=4)
    return indptr, indices, data


def _only_above_diagonal(indptr: np.ndarray, rows: np.ndarray) -> bool:
    """Whether the CSC entries (column starts `indptr`, row of each entry
    `rows`) hold some entry above the diagonal and none below it. Entries
    are visited in blocks, so that the column of each entry is never held
    for all of them at once."""
    above = False
    block = 1 << 20
    for first in range(0, rows.shape[0], block):
        positions = np.arange(first, min(first + block, rows.shape[0]))
        columns = np.searchsorted(indptr, positions, side="right") - 1
        part = rows[first:first + block]
        if (part > columns).any():
            return False
        above = above or bool((part < columns).any())
    return above


def _pair_cost(pair_cost: Any, num_labels: int, scale: Any,
               truncation: Any) -> Tuple[str, float, float, Optional[np.ndarray]]:
    """The checked pair cost as the job's (pair_cost, scale, truncation,
    table) fields."""
    if isinstance(pair_cost, str):
        if pair_cost not in _FAMILIES:
            raise ValueError(f"pair_cost: unknown pair cost {pair_cost!r}; expected 'potts', "
                             f"'linear', 'quadratic' or an (L, L) table")
        scale_value = _finite_or_inf_float(scale, "scale")
        if not (math.isfinite(scale_value) and 0 <= scale_value <= _FLOAT32_MAX):
            raise ValueError(f"scale: must be a finite number, 0 or more, got {scale_value}")
        if truncation is None:
            truncation_value = math.inf
        else:
            truncation_value = _finite_or_inf_float(truncation, "truncation")
            if truncation_value < 0:
                raise ValueError(f"truncation: must be 0 or more, got {truncation_value}")
        # Beyond single precision a truncation truncates no label distance
        # (the largest, (2^31 - 2)^2, is far below), so it is no truncation.
        if truncation_value > _FLOAT32_MAX:
            truncation_value = math.inf
        form = str(pair_cost)
        if form == "potts" and 1 <= truncation_value < math.inf:
            warnings.warn("truncation: has no effect with 'potts' (its costs are 0 and scale, so a "
                          "truncation of 1 or more truncates nothing)", RuntimeWarning,
                          stacklevel=4)
        if _native.pair_cost_overflows(form, num_labels, scale_value, truncation_value):
            largest = {"potts": 1.0, "linear": float(num_labels - 1),
                       "quadratic": float(num_labels - 1) ** 2}[form]
            raise ValueError(f"scale: scale x min(largest label distance, truncation) = "
                             f"{scale_value} x {min(largest, truncation_value)} overflows single "
                             f"precision")
        return form, scale_value, truncation_value, None
    if not isinstance(pair_cost, (np.ndarray, list, tuple)):
        raise TypeError(f"pair_cost: expected 'potts', 'linear', 'quadratic' or an (L, L) table, "
                        f"got {type(pair_cost).__name__}")
    if truncation is not None or scale != 1.0:
        raise ValueError("scale and truncation apply to 'potts', 'linear' and 'quadratic' only")
    table = _float32(_real_array(pair_cost, "pair_cost"), "pair_cost")
    if table.shape != (num_labels, num_labels):
        raise ValueError(f"pair_cost: a table must have shape ({num_labels}, {num_labels}), "
                         f"got {table.shape}")
    if not np.isfinite(table).all():
        raise ValueError("pair_cost: table entries must be finite numbers (NaN, Inf and values "
                         "beyond single precision are refused)")
    return "table", 1.0, math.inf, _float32_view(table)


def _label_cost_values(values: np.ndarray, name: str) -> np.ndarray:
    """Costs as a C-contiguous float32 array, refusing NaN, Inf (also beyond
    single precision) and negative values."""
    costs = np.ascontiguousarray(_float32(values, name)).reshape(-1)
    if costs.size and not (np.isfinite(costs).all() and costs.min() >= 0):
        raise ValueError(f"{name}: label costs must be finite numbers, 0 or more (NaN, Inf, "
                         f"negative values and values beyond single precision are refused)")
    return costs


def _label_costs(job: "_native.Job", label_cost: Any, label_subsets: Any,
                 label_subset_cost: Any, num_labels: int) -> None:
    """The checked label costs as the job's label_cost, label_subsets and
    label_subset_cost fields."""
    if label_cost is not None:
        costs = _real_array(label_cost, "label_cost")
        if costs.shape == (num_labels, num_labels) and num_labels > 1:
            raise ValueError(f"label_cost: an (L, L) array, but label costs are one per label: "
                             f"give a number or an array of shape ({num_labels},) (the plug-ins' "
                             f"(L, L) labelcost table has no use here; neighbour costs go into "
                             f"pair_cost)")
        if costs.ndim == 0:
            costs = np.full(num_labels, _float32(costs, "label_cost"), dtype=np.float32)
        elif costs.shape != (num_labels,):
            raise ValueError(f"label_cost: expected a number or an array of shape ({num_labels},), "
                             f"one cost per label, got shape {costs.shape}")
        job.label_cost = _label_cost_values(costs, "label_cost")
    if label_subsets is None and label_subset_cost is None:
        return
    if label_subsets is None:
        raise ValueError("label_subset_cost: needs label_subsets, the subsets it prices")
    if label_subset_cost is None:
        raise ValueError("label_subsets: needs label_subset_cost, one cost per subset (column)")
    subsets = _real_array(label_subsets, "label_subsets")
    if subsets.ndim != 2 or subsets.shape[0] != num_labels:
        raise ValueError(f"label_subsets: expected a bool or 0/1 array of shape (L, K) with "
                         f"L = {num_labels} rows, one column per subset, got shape {subsets.shape}")
    if subsets.dtype != np.bool_ and not np.isin(subsets, (0, 1)).all():
        raise ValueError("label_subsets: values must be True/False or 0/1")
    member = subsets.astype(bool)
    sizes = member.sum(axis=0)
    if (sizes == 0).any():
        raise ValueError(f"label_subsets: column {int(np.argmin(sizes))} is empty: a label subset "
                         f"needs at least one label")
    subset_costs = _real_array(label_subset_cost, "label_subset_cost")
    if subset_costs.shape != (subsets.shape[1],):
        raise ValueError(f"label_subset_cost: expected shape ({subsets.shape[1]},), one cost per "
                         f"column of label_subsets, got shape {subset_costs.shape}")
    # The labels of column k, ascending, one column after another.
    _, labels = np.nonzero(member.T)
    starts = np.zeros(subsets.shape[1] + 1, dtype=np.int64)
    np.cumsum(sizes, out=starts[1:])
    job.label_subsets = (starts, np.ascontiguousarray(labels, dtype=np.int32))
    job.label_subset_cost = _label_cost_values(subset_costs, "label_subset_cost")


def _initial_labels(init: Any, shape: tuple, num_labels: int) -> Optional[np.ndarray]:
    if init is None:
        return None
    labels = np.asarray(init)
    if labels.dtype.kind not in "iu":
        raise TypeError(f"init: labels must be integers, got dtype {labels.dtype}")
    if labels.shape != shape:
        raise ValueError(f"init: expected shape {shape}, got {labels.shape}")
    if labels.size and (labels.min() < 0 or labels.max() >= num_labels):
        bad = labels.min() if labels.min() < 0 else labels.max()
        raise ValueError(f"init: labels must be from 0 to {num_labels - 1}, found {bad}")
    return np.ascontiguousarray(labels, dtype=np.int32).reshape(-1)


def _bounds(job: "_native.Job", tolerance: Any, time_limit: Any) -> None:
    """The run's tolerance and time limit into `job`, refusing values that
    bound nothing or cannot be meant."""
    tolerance_value = _finite_or_inf_float(tolerance, "tolerance")
    if not (math.isfinite(tolerance_value) and tolerance_value >= 0):
        raise ValueError(f"tolerance: must be a finite number, 0 or more, got {tolerance_value}")
    if time_limit is None:
        seconds = 0.0  # no limit
    else:
        seconds = _finite_or_inf_float(time_limit, "time_limit")
        if not seconds > 0:
            raise ValueError(f"time_limit: must be a number of seconds greater than 0 (None or "
                             f"math.inf: no limit), got {seconds}")
    job.tolerance = tolerance_value
    job.time_limit = seconds


def _options(job: "_native.Job", moves: Any, max_sweeps: Any, random_order: Any, seed: Any,
             guard: Any, progress: Any, progress_every: Any, threads: Any,
             default_threads: int, solver: Any = "auto") -> None:
    if moves not in ("expansion", "swap"):
        raise ValueError(f"moves: expected 'expansion' or 'swap', got {moves!r}")
    if not isinstance(solver, str) or solver not in ("auto", "grid", "general"):
        raise ValueError(f"solver: expected 'auto', 'grid' or 'general', got {solver!r}")
    if max_sweeps is None:
        sweeps = 100
    else:
        sweeps = _integer(max_sweeps, "max_sweeps")
        if sweeps < 0:
            raise ValueError(f"max_sweeps: must be 0 or more, got {sweeps}")
        sweeps = min(sweeps, _INT32_MAX)
    if seed is not None:
        seed = _integer(seed, "seed")
        if not 0 <= seed < 2**64:
            raise ValueError(f"seed: must be from 0 to 2**64 - 1, got {seed}")
        if not random_order:
            raise ValueError("seed: applies with random_order=True (the label order is fixed "
                             "otherwise)")
    by_size = threads is None
    if by_size:
        threads = default_threads
    else:
        threads = _integer(threads, "threads")
        if not 1 <= threads <= 1024:
            raise ValueError(f"threads: must be from 1 to 1024, got {threads}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress: expected a callable (sweep, energy, moves), "
                        f"got {type(progress).__name__}")
    if progress_every not in ("sweep", "move"):
        raise ValueError(f"progress_every: expected 'sweep' or 'move', got {progress_every!r}")
    if progress_every == "move" and progress is None:
        raise ValueError("progress_every: applies with progress=callable (there is nothing to "
                         "call after every move)")
    job.moves = str(moves)
    job.max_sweeps = sweeps
    job.random_order = bool(random_order)
    job.seed = seed
    job.guard = bool(guard)
    job.progress = progress
    job.progress_every_move = progress_every == "move"
    job.refuse_nan = True
    job.threads = threads
    job.threads_by_size = by_size
    job.solver = solver


def _prepare(default_threads: int, /, unary: Any, pairwise: Any = None,
             pair_cost: Any = "linear", *, moves: str = "expansion",
             max_sweeps: Optional[int] = None, tolerance: float = 0.0,
             time_limit: Optional[float] = None, init: Any = None,
             truncation: Optional[float] = None, scale: float = 1.0,
             connectivity: Optional[int] = None,
             random_order: bool = False, seed: Optional[int] = None,
             progress: Optional[Callable[[int, Optional[float], int], Any]] = None,
             progress_every: str = "sweep", guard: bool = True,
             threads: Optional[int] = None, solver: str = "auto", label_cost: Any = None,
             label_subsets: Any = None, label_subset_cost: Any = None) -> "_native.Job":
    """The job of one problem given as `label`'s arguments; `threads` is
    `default_threads` when the problem does not say."""
    data = _real_array(unary, "unary")
    if data.ndim not in (2, 3, 4):
        raise ValueError(f"unary: expected an (H, W, L) image array, a (D, H, W, L) volume "
                         f"array or an (N, L) array, got shape {data.shape}")
    num_labels = data.shape[-1]
    if num_labels < 1:
        raise ValueError("unary: needs at least one label (its last axis is empty)")
    if num_labels > _INT32_MAX:
        raise ValueError(f"unary: at most {_INT32_MAX} labels are supported")
    if data.ndim == 4 and num_labels == 1:
        raise ValueError(f"unary: a volume of shape {data.shape} has one label, which is "
                         f"pointless (every voxel gets label 0); pass (D, H, W, L) with L >= 2")
    labels_shape = data.shape[:-1]
    if data.ndim > 2 and max(labels_shape) > _INT32_MAX:
        raise ValueError(f"unary: grid sides must be at most {_INT32_MAX}")
    num_sites = int(np.prod(labels_shape))
    _check_site_count(num_sites, "unary")
    if data.ndim == 4:
        volume_connectivity = _connectivity(connectivity, True)
        pairs = _native.grid_pair_count(labels_shape, volume_connectivity)
        if pairs > _native.most_grid_pairs:
            raise ValueError(f"unary: a volume of {' x '.join(map(str, labels_shape))} voxels has "
                             f"{pairs} neighbour pairs {volume_connectivity}-connected, more "
                             f"than the {_native.most_grid_pairs} a move can hold")
    # A (sites, labels) view: no copy for float32 arrays whose sites can be
    # walked with one stride (C order among them).
    costs = _float32(data, "unary")
    # NaN is refused, and -Inf (every energy would be -Inf); +Inf forbids a label.
    # (min carries any NaN along and makes no array of their own.)
    if costs.size and not costs.min() > -np.inf:
        raise ValueError("unary: must not hold NaN or -Inf (Inf forbids a label)")
    _check_every_site_has_a_label(costs)
    job = _new_job(costs.reshape(num_sites, num_labels), labels_shape)
    if data.ndim == 4:
        _volume_neighborhood(job, data.shape, pairwise, volume_connectivity)
    elif data.ndim == 3:
        _grid_neighborhood(job, data.shape, pairwise, _connectivity(connectivity, False))
    else:
        if solver == "grid":
            raise ValueError("solver: 'grid' needs a grid form (unary of shape (H, W, L) or "
                             "(D, H, W, L)); a general graph runs on the general solver ('auto' "
                             "or 'general')")
        import scipy.sparse as sparse

        if not sparse.issparse(pairwise):
            raise TypeError(f"pairwise: unary of shape (N, L) is the general-graph form and needs "
                            f"a scipy.sparse matrix of shape (N, N), got {type(pairwise).__name__}")
        if connectivity is not None and _integer(connectivity, "connectivity") != 4:
            raise ValueError("connectivity: applies to the grid forms (unary of shape (H, W, L) "
                             "or (D, H, W, L)) only")
        job.pairs = _csc_pairs(pairwise, num_sites, "pairwise")
    job.pair_cost, job.scale, job.truncation, job.table = _pair_cost(pair_cost, num_labels, scale,
                                                                     truncation)
    job.init = _initial_labels(init, labels_shape, num_labels)
    _label_costs(job, label_cost, label_subsets, label_subset_cost, num_labels)
    _options(job, moves, max_sweeps, random_order, seed, guard, progress, progress_every, threads,
             default_threads, solver)
    if solver == "grid" and any(costs is not None and costs.size and costs.max() > 0
                                for costs in (job.label_cost, job.label_subset_cost)):
        raise ValueError("solver: 'grid' has no label costs (their extra nodes are no grid); a "
                         "problem with label costs above 0 runs on the general solver ('auto' or "
                         "'general')")
    _bounds(job, tolerance, time_limit)
    return job


# ---- public functions --------------------------------------------------------


def label(unary, pairwise=None, pair_cost="linear", *, moves="expansion", max_sweeps=None,
          tolerance=0.0, time_limit=None, init=None, truncation=None, scale=1.0, connectivity=None,
          random_order=False, seed=None, progress=None, progress_every="sweep", guard=True,
          threads=None, solver="auto", label_cost=None, label_subsets=None,
          label_subset_cost=None) -> Result:
    """Label every site by minimising data costs plus weighted pair costs.

    The energy of a labelling f is

        sum over sites s of unary[s, f(s)]
        + sum over neighbour pairs {s, t} of weight(s, t) * cost(f(s), f(t))
        + sum over labels l in use of label_cost[l]
        + sum over subsets k of which some label is in use of label_subset_cost[k],

    lowered by graph-cut moves (alpha-expansion or alpha-beta swap), each
    solved exactly by a max-flow in float32. The energies reported are
    float64: every term is formed in float32 as the moves use it (a data
    cost; weight times pair cost, the product in float32), then the terms
    are summed in float64 in a fixed order (data costs site by site, pairs
    in the engine's pair order, energy = data + pair), so they are exact to
    float64 rounding of the float32 terms (16e6 sites of cost float32(0.1)
    give 1600000.0238418579) and the same problem gives the same bits from
    C++, Octave and Python. The sweep rule compares these energies. (In a
    volume a voxel's pairs are taken in a fixed order: its neighbours in
    ascending site order, cut into groups of four from the first, the
    groups taken last to first; the same volume as a scipy.sparse matrix
    of its pairs gives the same bits.)

    Parameters
    ----------
    unary : array_like
        Data costs. Of shape (H, W, L) for an image grid (site (y, x) has
        the costs ``unary[y, x, :]``), (D, H, W, L) for a volume (voxel
        (z, y, x) has ``unary[z, y, x, :]``; a volume needs L >= 2), or
        (N, L) for a general graph. Labels are 0 .. L-1. NaN and -Inf are refused; +Inf forbids a label, and a
        site whose every label costs +Inf is refused, naming the site.
        float32 arrays whose sites can be walked with one stride (C order
        among them) are read in place; other dtypes and layouts are
        converted once, every value rounded to float32 as numpy rounds
        it. A finite value beyond float32's range (a magnitude of about
        3.4028236e+38 or more, which numpy would turn into Inf) is refused
        naming its index, here and in every other argument of costs or
        weights.
    pairwise : None, float, array_like or scipy.sparse matrix, optional
        The neighbour pairs and their weights. Grid form: None (every
        weight 1), a number (every weight), an (H, W, 2) array
        (4-connected: ``[..., 0]`` weighs (y, x)--(y, x+1), ``[..., 1]``
        weighs (y, x)--(y+1, x)) or, with ``connectivity=8``, an (H, W, 4)
        array (also ``[..., 2]`` for (y, x)--(y+1, x+1) and ``[..., 3]``
        for (y, x)--(y+1, x-1)); entries that point outside the image are
        not read. Volume: None, a number, a (D, H, W, 3) array
        (6-connected: ``[..., 0]`` weighs (z, y, x)--(z, y, x+1),
        ``[..., 1]`` (z, y+1, x), ``[..., 2]`` (z+1, y, x)) or, with
        ``connectivity=26``, a (D, H, W, 13) array (``[..., 0:4]`` the
        image's four layers in every plane, ``[..., 4]`` (z+1, y, x), and
        ``[..., 5:13]`` (z+1, y, x-1), (z+1, y, x+1), (z+1, y-1, x),
        (z+1, y+1, x), (z+1, y-1, x-1), (z+1, y-1, x+1), (z+1, y+1, x-1),
        (z+1, y+1, x+1)), each layer stored at the voxel it starts from;
        a float32 array is read in place, entries that point outside the
        volume are neither checked nor read. Octave's ``ebq_label`` takes
        the same volume as an H x W x D x K array with the volume's axes
        reversed (its anti-diagonal layer stored at the pair's other
        voxel, as for images) and gives the same bits. General graph: a scipy.sparse matrix of shape (N, N), any
        format (CSC is read without a copy); every stored entry below the
        diagonal, (r, c) with r > c, is a pair with its value as weight,
        taken column by column (a matrix with entries only above the
        diagonal links no pair and gives a RuntimeWarning). Weights must be
        finite in single precision; negative ones give a RuntimeWarning.
    pair_cost : {'linear', 'potts', 'quadratic'} or array_like, optional
        'potts' (1 where the labels differ), 'linear' (``|a - b|``,
        the default) or 'quadratic' (``(a - b)**2``), each as
        ``scale * min(distance, truncation)``; or an (L, L) table,
        ``cost(a, b) = table[a, b]`` (a belongs to the larger site index).
    moves : {'expansion', 'swap'}, optional
        The move kind: alpha-expansion (default) or alpha-beta swap.
    max_sweeps : int, optional
        Sweeps at most, 0 or more (default 100; 0 runs none). The first
        sweep always runs, later ones while a sweep lowers the energy.
    tolerance : float, optional
        Also end the run after a sweep that lowers the energy by less than
        ``tolerance * abs(energy before that sweep)`` (stop reason
        'tolerance'): finite, 0 or more. The last sweeps of a long run
        often gain a fraction of a per cent each; 1e-3 cuts them off. The
        default 0 runs to convergence, bit for bit as without it. The rule
        is formed in float64, so any finite tolerance is taken as it is (one
        of 1 or more ends a run of positive energies after its first sweep).
    time_limit : float, optional
        Seconds, more than 0 (default None: no limit; ``math.inf`` too):
        the run ends once that much time has passed since it began (stop
        reason 'time_limit') and returns its labels with their exact
        energies. The clock is read before the first move, after every
        move and, within a move, about every 65,536 steps of its max-flow
        search; a move that the limit falls in is abandoned (it changes
        nothing; a run whose first move outlasts the limit returns its
        start). So a move that takes longer than the limit does not hold
        the call up, but checking and reading the inputs, the start's
        energy, building the network of the move in progress and the final
        energies are not cut short: over millions of sites a short limit
        can be passed by a second or more. Where the limit falls depends on
        the machine and its load: a time-limited run is the one run that
        may give other results from call to call and from host to host.
    init : array_like of int, optional
        The starting labels, of shape (H, W) or (N,). Default: the label of
        least data cost at every site.
    truncation : float, optional
        Truncation of the distance families (default: none). With 'potts',
        whose costs are 0 and `scale`, a truncation of 1 or more has no
        effect and gives a RuntimeWarning.
    scale : float, optional
        Factor of the distance families (default 1), finite, 0 or more.
    connectivity : {4, 8, 6, 26}, optional
        Neighbours of a grid site: 4 (the default for images) or 8 (with
        the diagonals) for an image; 6 (the default for volumes) or 26
        (every voxel of the 3 x 3 x 3 block) for a volume. At depth 1 a
        volume is the image: 6 gives exactly what 4 gives, 26 what 8
        gives. An integer: a float, even a whole one, raises TypeError.
    random_order : bool, optional
        Shuffle the label order of every sweep, reproducibly when `seed`
        is given (default False).
    seed : int, optional
        Seed of the random label order, 0 .. 2**64 - 1; only with
        ``random_order=True`` (refused otherwise).
    progress : callable, optional
        ``progress(sweep, energy, moves)`` is called after every sweep with
        the sweeps done, the energy and the moves made so far. Return False
        (Python's or numpy's, such as ``energy < 10`` for a numpy value) to
        stop the run after the current move: `label` then returns the labels
        of the moves made with their exact energies and stop reason
        'cancelled'. None (no return statement), 0 and any other value that
        is not a bool go on. An exception raised in it stops the run too and
        propagates, without a result.
    progress_every : {'sweep', 'move'}, optional
        'sweep' (default) calls `progress` after every sweep only; 'move'
        also after every move, with `energy` None there (the energy between
        moves is not known: summing it would cost as much as the moves),
        `sweep` the sweep in progress (1-based). A run of few labels makes
        thousands of moves a second, so a per-move `progress` should be
        quick.
    guard : bool, optional
        Keep the old labels where a move would raise the energy, which moves
        of pair costs that are not metrics can otherwise do (default True).
    threads : int, optional
        How many threads (1 .. 1024) a move may use to build its network and
        read its result back; moves of tens of thousands of sites or more
        use them all. Default (None): each move uses as many of the
        machine's hardware threads, at most 8, as pay for its size: one
        below 524,288 sites, then one per 262,144 sites, so that a run is
        not slower than on one thread. The max-flow of a move runs on one
        thread. The result is the same bits for every count. Inside
        `label_many` or a Dask worker, where other problems use the other
        cores, leave it at 1 (see `label_many`).
    solver : {'auto', 'grid', 'general'}, optional
        The max-flow solver of every move. 'grid' is the grid max-flow (the
        residuals in per-direction arrays over tiles of the grid, no arc
        records), for image grids (4- or 8-connected) and volumes (6- or
        26-connected); 'general' is the general flow network, for every
        problem. 'auto' (default) takes 'grid' for every grid and volume
        (but for one a few sites thick in some axis, a strip or a volume of
        two or three planes, which its tiles of 8 x 8 or 4 x 4 x 4 sites
        would pad to many times its memory; a volume one plane deep is an
        image grid and takes 'grid') and 'general' otherwise; 'grid'
        for a general graph or label costs above 0 raises ValueError
        ('auto' takes 'general' for label costs).
        With integer costs and weights both give identical labels; otherwise
        the energies may differ in the last bits (each solver gives the same
        bits on every machine and thread count). `Result.solver` says which
        one ran.
    label_cost : float or array_like, optional
        A cost charged once for every label that some site takes, however
        many take it: a number for every label or an array of shape (L,)
        (default: none). A run then keeps a label only where it lowers the
        other costs by more than its cost. An (L, L) array (the plug-ins'
        labelcost table) is refused.
    label_subsets : array_like, optional
        An (L, K) bool or 0/1 array: column k is a subset of labels, charged
        ``label_subset_cost[k]`` once when some site takes any of its labels.
        Subsets may overlap; each needs at least one label.
    label_subset_cost : array_like, optional
        The K costs of `label_subsets` (given with it). Label costs must be
        finite and 0 or more; costs of 0 are none. Both move kinds represent
        them exactly (per subset whose use the move can change, a node
        linked to the sites by a tree of fan-out 16; none for a subset that
        the move's own terms show every best move keeps, and no max-flow
        for an expansion, or a swap whose sites all hold beta, whose terms
        show that no set of sites can pay for taking alpha): an expansion of alpha saves a subset without alpha only
        when every site with a label of it takes alpha, and pays a subset
        with alpha that no site used when any site takes alpha; a swap does
        the same for the subsets holding alpha or beta but not both. The
        guard counts them; runs with label costs use the general network.

    Returns
    -------
    Result
        The labels, energies before, after and per sweep, and what the run
        did.

    Raises
    ------
    ValueError
        For a bad value, naming the argument; also when the energy
        overflows single precision.
    TypeError
        For an argument of the wrong type, naming it.
    MemoryError
        When memory runs out; the process carries on.
    KeyboardInterrupt
        On Ctrl-C: the run stops within the current move.
    Exception
        Whatever `progress` raises (return False instead to stop with a
        result).

    See Also
    --------
    label_many : Many problems on native threads.
    pair_cost_properties : Whether the moves of a pair cost are exact.

    Notes
    -----
    The GIL is released while the engine runs.

    Examples
    --------
    An image of one row of three sites and two labels, Potts pair costs of
    weight 1:

    >>> import numpy as np
    >>> import ebq
    >>> unary = np.array([[[0, 4], [3, 1], [4, 0]]], np.float32)
    >>> r = ebq.label(unary, 1.0, "potts")
    >>> r.labels
    array([[0, 1, 1]], dtype=int32)
    >>> r.energy, r.data_energy, r.pair_energy
    (2.0, 1.0, 1.0)

    The same problem as a general graph: the entries below the diagonal of
    a sparse matrix are the pairs.

    >>> import scipy.sparse as sparse
    >>> pairs = sparse.csc_matrix(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], float))
    >>> ebq.label(unary[0], pairs, "potts").labels
    array([0, 1, 1], dtype=int32)

    A volume of two planes of one voxel each, 6-connected:

    >>> volume = np.array([[[[0, 4]]], [[[3, 1]]]], np.float32)
    >>> ebq.label(volume, 1.0, "potts").labels.shape
    (2, 1, 1)

    Label costs: without pair costs, label 1 saves 2 + 4 at the last two
    sites; at a price of 8 it is left out.

    >>> r = ebq.label(unary, 0.0, "potts", label_cost=[0, 8])
    >>> r.labels, r.labels_used, r.energy, r.label_energy
    (array([[0, 0, 0]], dtype=int32), array([0], dtype=int32), 7.0, 0.0)
    """
    job = _prepare(_native.default_threads(), unary, pairwise, pair_cost, moves=moves,
                   max_sweeps=max_sweeps, init=init, truncation=truncation, scale=scale,
                   connectivity=connectivity, random_order=random_order, seed=seed,
                   progress=progress, progress_every=progress_every, guard=guard,
                   threads=threads, tolerance=tolerance, time_limit=time_limit, solver=solver,
                   label_cost=label_cost, label_subsets=label_subsets,
                   label_subset_cost=label_subset_cost)
    return Result._from_native(_native.solve(job), job.random_order)


def _problem_arguments(problem: Any) -> tuple:
    if isinstance(problem, Mapping):
        return (), dict(problem)
    if isinstance(problem, tuple):
        return problem, {}
    return (problem,), {}


def _usable_cores() -> int:
    """The cores this process may run on (its affinity mask where the system
    has one), at least 1."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def label_many(problems: Iterable[Any], workers: Optional[int] = None) -> List[Result]:
    """Label independent problems on a pool of native threads.

    The results are bit for bit those of calling `label` on each problem in
    turn. Every problem is checked before any runs.

    Parameters
    ----------
    problems : iterable
        Each problem is a dict of `label` arguments (``{'unary': ...,
        'pairwise': ..., ...}``), a tuple of its positional arguments, or a
        bare `unary` array. `progress` is not accepted here. Each problem
        runs on one thread unless its dict sets `threads`.
    workers : int, optional
        Threads that run the problems, with the GIL released (default: one
        per core this process may use; never more than one per problem, nor
        than the machine's hardware threads).

    Returns
    -------
    list of Result
        The results, in input order.

    Raises
    ------
    ValueError, TypeError
        For a bad problem, its `label` error prefixed with
        ``"problems[i]: "``; for bad `workers`.
    ValueError, MemoryError
        When problem i fails as it runs, its error prefixed with
        ``"problems[i]: "``.
    KeyboardInterrupt
        On Ctrl-C, which stops every run.

    See Also
    --------
    label : One problem.

    Notes
    -----
    A run uses at most ``workers x threads`` cores: the default, one
    problem per core on one thread each, keeps every core busy without
    oversubscribing it, and the problems' own threads would only compete
    with the other workers for the cores and for memory bandwidth. Give
    problems `threads` only when there are fewer problems than cores. The
    same holds for Dask: a worker process with ``--nthreads N`` runs N
    problems at once, each on the `threads` it asks for (the example
    ``examples/python/label_folder_dask.py`` asks for one).

    Examples
    --------
    >>> import numpy as np
    >>> import ebq
    >>> unary = np.array([[[0, 4], [3, 1], [4, 0]]], np.float32)
    >>> results = ebq.label_many([unary, dict(unary=unary, pair_cost="potts")], workers=2)
    >>> [r.energy for r in results]
    [2.0, 2.0]
    """
    if workers is None:
        workers = _usable_cores()
    else:
        workers = _integer(workers, "workers")
        if workers < 1:
            raise ValueError(f"workers: must be 1 or more, got {workers}")
    jobs = []
    for i, problem in enumerate(problems):
        args, kwargs = _problem_arguments(problem)
        try:
            if kwargs.get("progress") is not None:
                raise ValueError("progress is not supported by label_many")
            jobs.append(_prepare(1, *args, **kwargs))
        except (ValueError, TypeError) as error:
            raise type(error)(f"problems[{i}]: {error}") from None
    raws = _native.solve_many(jobs, min(workers, max(1, len(jobs))))
    return [Result._from_native(raw, job.random_order) for raw, job in zip(raws, jobs)]


def pair_cost_properties(pair_cost: Any, num_labels: int, *, scale: float = 1.0,
                         truncation: Optional[float] = None) -> dict:
    """Whether a pair cost is a semi-metric and a metric.

    Over the labels 0 .. num_labels-1: a semi-metric has cost(a, a) = 0 and
    cost(a, b) = cost(b, a) >= 0, so every swap move is exact; a metric
    also has cost(a, c) <= cost(a, b) + cost(b, c) in single precision, so
    every expansion move is exact.

    Parameters
    ----------
    pair_cost : {'linear', 'potts', 'quadratic'} or array_like
        As for `label`: a distance family or an (L, L) table.
    num_labels : int
        The number of labels L, 0 or more.
    scale : float, optional
        Factor of the distance families (default 1).
    truncation : float, optional
        Truncation of the distance families (default: none), as for
        `label`.

    Returns
    -------
    dict
        ``{'semi_metric': bool, 'metric': bool}``.

    Raises
    ------
    ValueError, TypeError
        For bad arguments, naming the argument.

    See Also
    --------
    label : Where the pair cost is used.

    Examples
    --------
    >>> import ebq
    >>> ebq.pair_cost_properties("quadratic", 4)
    {'semi_metric': True, 'metric': False}
    >>> ebq.pair_cost_properties("quadratic", 4, truncation=1)
    {'semi_metric': True, 'metric': True}
    >>> ebq.pair_cost_properties([[0, 1], [2, 0]], 2)
    {'semi_metric': False, 'metric': False}
    """
    labels = _integer(num_labels, "num_labels")
    if not 0 <= labels <= _INT32_MAX:
        raise ValueError(f"num_labels: must be from 0 to {_INT32_MAX}, got {labels}")
    form, scale_value, truncation_value, table = _pair_cost(pair_cost, labels, scale, truncation)
    return _native.pair_cost_properties(form, labels, scale_value, truncation_value, table)

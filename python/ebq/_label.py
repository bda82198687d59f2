"""ebq.label and ebq.label_many: the argument checks and conversions.

Every argument is checked and converted here, once, into a job: a dict of
arrays in the forms the compiled module reads in place (see
python/src/labeling.cpp). Nothing is copied that is already in such a form:
float32 data costs are read through their strides, a CSC matrix through its
own index and value arrays.
"""

from __future__ import annotations

import math
import warnings
import numbers
import operator
import os
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, List, Mapping, Optional

import numpy as np

from . import _native

_FLOAT32_MAX = float(np.finfo(np.float32).max)
_INT32_MAX = 2**31 - 1
_FAMILIES = ("potts", "linear", "quadratic")


@dataclass(eq=False)
class Result:
    """What a labelling run returns.

    labels            int32 array, (H, W) for the grid form, (N,) for the
                      general graph; labels 0 .. L-1
    energy            energy of `labels` (a float32 value, as a float)
    energy_before     energy of the starting labelling
    energy_per_sweep  float32 array: the energy after every sweep
    data_energy, pair_energy
                      the two parts of `energy` (energy = pair + data in
                      float32)
    sweeps            sweeps run
    moves             moves solved (each expansion or swap attempted)
    time              wall time of the engine run in seconds
    stop_reason       "converged", "sweep_limit" or "cancelled"
    moves_refused     moves the guard refused because they raised the energy
    seed              seed of the random label order (random_order=True)

    Results pickle, so they can travel between processes (Dask does that).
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
        )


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


def _float32(array: np.ndarray) -> np.ndarray:
    return array if array.dtype == np.float32 else array.astype(np.float32)


def _check_weights(values: np.ndarray, name: str) -> None:
    """Refuses weights that are NaN or infinite in single precision (also
    finite doubles beyond its range); warns once about negative ones."""
    if values.size == 0:
        return
    single = values if values.dtype == np.float32 else values.astype(np.float32)
    # min and max carry any NaN along, and make no array of their own.
    lowest, highest = single.min(), single.max()
    if not (np.isfinite(lowest) and np.isfinite(highest)):
        raise ValueError(f"{name}: weights must be finite numbers (NaN, Inf and values beyond "
                         f"single precision are refused)")
    if lowest < 0:
        warnings.warn(f"{name}: negative weights reward label changes; the moves are then only "
                      f"approximate", RuntimeWarning, stacklevel=4)


def _weights(array: np.ndarray, name: str) -> np.ndarray:
    """A C-contiguous float32 copy or view of edge weights, refusing NaN and
    infinite values."""
    out = np.ascontiguousarray(_float32(array)).reshape(-1)
    _check_weights(out, name)
    return out


def _finite_or_inf_float(value: Any, name: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real number, got {type(value).__name__}")
    number = float(value)
    if math.isnan(number):
        raise ValueError(f"{name}: must not be NaN")
    return number


def _check_site_count(count: int, name: str) -> None:
    if count > _INT32_MAX:
        raise ValueError(f"{name}: at most {_INT32_MAX} sites are supported, got {count}")


def _grid_neighborhood(job: dict, unary_shape: tuple, pairwise: Any, connectivity: Any) -> None:
    height, width, _ = unary_shape
    if connectivity not in (4, 8) or isinstance(connectivity, bool):
        raise ValueError(f"connectivity: expected 4 or 8, got {connectivity!r}")
    if height > _INT32_MAX or width > _INT32_MAX:
        raise ValueError(f"unary: grid sides must be at most {_INT32_MAX}")
    keys = ("right", "down", "diagonal", "anti_diagonal")
    job.update(grid=(width, height), connectivity=connectivity, csc=None)
    job.update({key: None for key in keys})
    if pairwise is None:
        return
    try:
        import scipy.sparse as sparse

        if sparse.issparse(pairwise):
            raise TypeError("pairwise: a sparse matrix goes with unary of shape (N, L) "
                            "(the general-graph form), not with an (H, W, L) grid")
    except ImportError:  # pragma: no cover - scipy is a dependency
        pass
    weights = _real_array(pairwise, "pairwise")
    if weights.ndim == 0:
        count = 4 if connectivity == 8 else 2
        plane = np.full(height * width, weights, dtype=np.float32)
        _check_weights(np.asarray(weights, dtype=np.float32).reshape(1), "pairwise")
        job.update({key: plane for key in keys[:count]})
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
        job[keys[d]] = _weights(weights[:, :, d], "pairwise")


def _csc_pairs(pairwise: Any, num_sites: int, name: str, require_float64: bool = False) -> tuple:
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
    return indptr, indices, data


def _pair_cost(job: dict, pair_cost: Any, num_labels: int, scale: Any, truncation: Any) -> None:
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
        # The cost of the largest label distance must be finite in single
        # precision (a zero weight would otherwise make it NaN).
        largest = {"potts": 1.0 if num_labels > 1 else 0.0, "linear": float(num_labels - 1),
                   "quadratic": float(num_labels - 1) ** 2}[pair_cost]
        with np.errstate(over="ignore"):
            top = np.float32(scale_value) * np.minimum(np.float32(largest), np.float32(truncation_value))
        if not np.isfinite(top):
            raise ValueError(f"scale: scale x min(largest label distance, truncation) = "
                             f"{scale_value} x {min(largest, truncation_value)} overflows single precision")
        job.update(pair_cost=pair_cost, scale=scale_value, truncation=truncation_value)
        return
    if not isinstance(pair_cost, (np.ndarray, list, tuple)):
        raise TypeError(f"pair_cost: expected 'potts', 'linear', 'quadratic' or an (L, L) table, "
                        f"got {type(pair_cost).__name__}")
    if truncation is not None or scale != 1.0:
        raise ValueError("scale and truncation apply to 'potts', 'linear' and 'quadratic' only")
    table = _float32(_real_array(pair_cost, "pair_cost"))
    if table.shape != (num_labels, num_labels):
        raise ValueError(f"pair_cost: a table must have shape ({num_labels}, {num_labels}), "
                         f"got {table.shape}")
    if not np.isfinite(table).all():
        raise ValueError("pair_cost: table entries must be finite numbers (NaN, Inf and values "
                         "beyond single precision are refused)")
    job.update(pair_cost="table", table=table)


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


def _options(job: dict, moves: Any, max_sweeps: Any, random_order: Any, seed: Any, guard: Any,
             progress: Any, threads: Any) -> None:
    if moves not in ("expansion", "swap"):
        raise ValueError(f"moves: expected 'expansion' or 'swap', got {moves!r}")
    if max_sweeps is None:
        sweeps = 100
    else:
        try:
            sweeps = operator.index(max_sweeps)
        except TypeError:
            raise TypeError(f"max_sweeps: expected an integer, got {type(max_sweeps).__name__}") from None
        sweeps = max(-1, min(sweeps, _INT32_MAX))
    if seed is not None:
        try:
            seed = operator.index(seed)
        except TypeError:
            raise TypeError(f"seed: expected an integer, got {type(seed).__name__}") from None
        if not 0 <= seed < 2**64:
            raise ValueError(f"seed: must be from 0 to 2**64 - 1, got {seed}")
    if threads is not None:
        try:
            threads = operator.index(threads)
        except TypeError:
            raise TypeError(f"threads: expected an integer, got {type(threads).__name__}") from None
        if not 1 <= threads <= 1024:
            raise ValueError(f"threads: must be from 1 to 1024, got {threads}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress: expected a callable (sweep, energy, moves), "
                        f"got {type(progress).__name__}")
    job.update(moves=moves, max_sweeps=sweeps, random_order=bool(random_order), seed=seed,
               guard=bool(guard), progress=progress, refuse_nan=True, threads=threads)


def _prepare(unary: Any, pairwise: Any = None, pair_cost: Any = "linear", *,
             moves: str = "expansion", max_sweeps: Optional[int] = None, init: Any = None,
             truncation: Optional[float] = None, scale: float = 1.0, connectivity: int = 4,
             random_order: bool = False, seed: Optional[int] = None,
             progress: Optional[Callable[[int, float, int], Any]] = None,
             guard: bool = True, threads: Optional[int] = None) -> dict:
    data = _real_array(unary, "unary")
    if data.ndim not in (2, 3):
        raise ValueError(f"unary: expected an (H, W, L) image array or an (N, L) array, "
                         f"got shape {data.shape}")
    num_labels = data.shape[-1]
    if num_labels < 1:
        raise ValueError("unary: needs at least one label (its last axis is empty)")
    if num_labels > _INT32_MAX:
        raise ValueError(f"unary: at most {_INT32_MAX} labels are supported")
    labels_shape = data.shape[:-1]
    num_sites = int(np.prod(labels_shape))
    _check_site_count(num_sites, "unary")
    # A (sites, labels) view: no copy for float32 arrays whose sites can be
    # walked with one stride (C order among them).
    costs = _float32(data)
    # NaN is refused, and -Inf (every energy would be -Inf); +Inf forbids a label.
    # (min carries any NaN along and makes no array of its own.)
    if costs.size and not costs.min() > -np.inf:
        raise ValueError("unary: must not hold NaN or -Inf (Inf forbids a label)")
    job: dict = dict(num_sites=num_sites, num_labels=num_labels, labels_shape=labels_shape,
                     data=costs.reshape(num_sites, num_labels), guide=None,
                     channels=None, table=None, scale=1.0, truncation=math.inf)
    if data.ndim == 3:
        _grid_neighborhood(job, data.shape, pairwise, connectivity)
    else:
        import scipy.sparse as sparse

        if not sparse.issparse(pairwise):
            raise TypeError(f"pairwise: unary of shape (N, L) is the general-graph form and needs "
                            f"a scipy.sparse matrix of shape (N, N), got {type(pairwise).__name__}")
        if connectivity != 4:
            raise ValueError("connectivity: applies to the grid form (unary of shape (H, W, L)) only")
        job.update(grid=None, csc=_csc_pairs(pairwise, num_sites, "pairwise"))
    _pair_cost(job, pair_cost, num_labels, scale, truncation)
    if init is not None:
        init = _initial_labels(init, labels_shape, num_labels)
    job["init"] = init
    _options(job, moves, max_sweeps, random_order, seed, guard, progress, threads)
    return job


# ---- public functions --------------------------------------------------------


def label(unary, pairwise=None, pair_cost="linear", *, moves="expansion", max_sweeps=None,
          init=None, truncation=None, scale=1.0, connectivity=4, random_order=False, seed=None,
          progress=None, guard=True, threads=None) -> Result:
    """Label every site by minimising data costs plus weighted pair costs.

    Energy of a labelling f (every value and sum in float32, in the engine's
    fixed order, so the same problem gives the same bits from C++, Octave
    and Python):

        sum over sites s of unary[s, f(s)]
        + sum over neighbour pairs {s, t} of weight(s, t) * cost(f(s), f(t))

    Problem forms:

    * Image grid: `unary` of shape (H, W, L), site (y, x) with data costs
      unary[y, x, :]. `pairwise` is None (every weight 1), a number (every
      weight), an (H, W, 2) array (4-connected: [..., 0] weighs
      (y, x)--(y, x+1), [..., 1] weighs (y, x)--(y+1, x)) or, with
      connectivity=8, an (H, W, 4) array ([..., 2] weighs (y, x)--(y+1, x+1),
      [..., 3] weighs (y, x)--(y+1, x-1)). Entries that point outside the
      image are not read.
    * General graph: `unary` of shape (N, L) and `pairwise` a scipy.sparse
      matrix of shape (N, N), any format (CSC is read without a copy);
      every stored entry below the diagonal, (r, c) with r > c, is a pair
      with its value as weight, taken column by column.

    pair_cost: 'potts' (1 where the labels differ), 'linear' (|a - b|) or
    'quadratic' ((a - b)**2), each as scale * min(distance, truncation);
    or an (L, L) table, cost(a, b) = table[a, b] (a belongs to the larger
    site index).

    Options: moves 'expansion' or 'swap'; max_sweeps (default 100; the first
    sweep always runs, later ones while a sweep lowers the energy); init, the
    starting labels of shape (H, W) or (N,) (default: the label of least
    data cost at every site); random_order shuffles the label order of every
    sweep, reproducibly when `seed` is given; guard (default True) keeps
    the old labels where a move would raise the energy, which moves of pair
    costs that are not metrics can otherwise do; progress(sweep, energy,
    moves) is called after every sweep; threads (default: the machine's
    hardware threads, at most 8) is how many threads a move may use to
    build its network and read its result back. Moves of tens of thousands
    of sites or more use them; the result is the same bits for every count.

    Labels are 0-based. float32 C-contiguous `unary` arrays are read in
    place; other dtypes and layouts are converted once. The GIL is released
    while the engine runs. Ctrl-C, or KeyboardInterrupt raised by
    `progress`, stops the run after the current move and raises
    KeyboardInterrupt. Raises ValueError / TypeError naming the argument for
    bad input and MemoryError when memory runs out.
    """
    job = _prepare(unary, pairwise, pair_cost, moves=moves, max_sweeps=max_sweeps, init=init,
                   truncation=truncation, scale=scale, connectivity=connectivity,
                   random_order=random_order, seed=seed, progress=progress, guard=guard,
                   threads=threads)
    if job["threads"] is None:
        job["threads"] = _native.default_threads()
    return Result._from_native(_native.solve(job), job["random_order"])


def _problem_arguments(problem: Any) -> tuple:
    if isinstance(problem, Mapping):
        return (), dict(problem)
    if isinstance(problem, tuple):
        return problem, {}
    return (problem,), {}


def label_many(problems: Iterable[Any], workers: Optional[int] = None) -> List[Result]:
    """Label independent problems on a pool of native threads.

    Each problem is a dict of `label` arguments ({'unary': ..., 'pairwise':
    ..., ...}), a tuple of its positional arguments, or a bare `unary`
    array. `workers` threads (default: one per core, at most one per
    problem) run them with the GIL released. The results come in input
    order and are bit for bit those of calling `label` on each problem in
    turn. Each problem runs on one thread unless its dict sets `threads`.
    Every problem is checked before any runs; a bad one raises its
    ValueError / TypeError prefixed with "problems[i]: ". `progress` is not
    accepted here. Ctrl-C stops every run and raises KeyboardInterrupt.
    """
    if workers is None:
        workers = os.cpu_count() or 1
    else:
        try:
            workers = operator.index(workers)
        except TypeError:
            raise TypeError(f"workers: expected an integer, got {type(workers).__name__}") from None
        if workers < 1:
            raise ValueError(f"workers: must be 1 or more, got {workers}")
    jobs = []
    for i, problem in enumerate(problems):
        args, kwargs = _problem_arguments(problem)
        try:
            if kwargs.get("progress") is not None:
                raise ValueError("progress is not supported by label_many")
            job = _prepare(*args, **kwargs)
            if job["threads"] is None:
                job["threads"] = 1
            jobs.append(job)
        except (ValueError, TypeError) as error:
            raise type(error)(f"problems[{i}]: {error}") from None
    raws = _native.solve_many(jobs, min(workers, max(1, len(jobs))))
    return [Result._from_native(raw, job["random_order"]) for raw, job in zip(raws, jobs)]


def pair_cost_properties(pair_cost: Any, num_labels: int, *, scale: float = 1.0,
                         truncation: Optional[float] = None) -> dict:
    """Whether a pair cost over labels 0 .. num_labels-1 is a semi-metric
    (every swap move exact) and a metric (every expansion move exact):
    {'semi_metric': bool, 'metric': bool}. pair_cost as for `label`."""
    job: dict = {}
    _pair_cost(job, pair_cost, operator.index(num_labels), scale, truncation)
    if job["pair_cost"] == "table":
        table = job["table"]
    else:
        a = np.arange(num_labels, dtype=np.float32)
        difference = np.abs(a[:, None] - a[None, :])
        distance = {"potts": (difference != 0).astype(np.float32), "linear": difference,
                    "quadratic": difference * difference}[job["pair_cost"]]
        table = np.float32(job["scale"]) * np.minimum(distance, np.float32(job["truncation"]))
    return _native.table_properties(np.ascontiguousarray(table, dtype=np.float32))

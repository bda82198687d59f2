from typing import Any, Callable, Iterable, List, Literal, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

PairCost = Union[Literal["potts", "linear", "quadratic"], npt.ArrayLike]
Problem = Union[Mapping[str, Any], Tuple[Any, ...], npt.ArrayLike]

class Result:
    labels: np.ndarray
    # Energies: float32 terms summed in float64 (energy_per_sweep: float64).
    energy: float
    energy_before: float
    energy_per_sweep: npt.NDArray[np.float64]
    data_energy: float
    pair_energy: float
    sweeps: int
    moves: int
    time: float
    stop_reason: Literal["converged", "sweep_limit", "tolerance", "time_limit", "cancelled"]
    moves_refused: int
    seed: Optional[int]
    solver: Literal["grid", "general"]
    label_energy: float
    labels_used: np.ndarray

def label(
    unary: npt.ArrayLike,
    pairwise: Any = ...,
    pair_cost: PairCost = ...,
    *,
    moves: Literal["expansion", "swap"] = ...,
    max_sweeps: Optional[int] = ...,
    tolerance: float = ...,
    time_limit: Optional[float] = ...,
    init: Optional[npt.ArrayLike] = ...,
    truncation: Optional[float] = ...,
    scale: float = ...,
    connectivity: Optional[Literal[4, 8, 6, 26]] = ...,
    random_order: bool = ...,
    seed: Optional[int] = ...,
    # progress(sweep, energy, moves): returning False (or numpy's False) stops
    # the run with its result; None and any other value go on.
    progress: Optional[Callable[[int, Optional[float], int], Any]] = ...,
    progress_every: Literal["sweep", "move"] = ...,
    guard: bool = ...,
    threads: Optional[int] = ...,
    solver: Literal["auto", "grid", "general"] = ...,
    label_cost: Optional[Union[float, npt.ArrayLike]] = ...,
    label_subsets: Optional[npt.ArrayLike] = ...,
    label_subset_cost: Optional[npt.ArrayLike] = ...,
) -> Result: ...
def label_many(problems: Iterable[Problem], workers: Optional[int] = ...) -> List[Result]: ...
def pair_cost_properties(
    pair_cost: PairCost, num_labels: int, *, scale: float = ..., truncation: Optional[float] = ...
) -> dict: ...
def grid_weights(
    image: npt.ArrayLike,
    connectivity: Optional[Literal[4, 8, 6, 26]] = ...,
    channel_axis: Optional[int] = ...,
    spacing: Optional[Sequence[float]] = ...,
    sigma: Optional[float] = ...,
    lam: float = ...,
    weights: Literal["contrast", "uniform"] = ...,
) -> np.ndarray: ...
def ebbrin(
    class_: npt.ArrayLike,
    unary: npt.ArrayLike,
    pairwise: Any,
    labelcost: npt.ArrayLike,
    guide: npt.ArrayLike,
    expansion: Optional[Any] = ...,
) -> Tuple[np.ndarray, float, float]: ...
def quellin(
    class_: npt.ArrayLike,
    unary: npt.ArrayLike,
    pairwise: Any,
    labelcost: npt.ArrayLike,
    guide: npt.ArrayLike,
    ch1: npt.ArrayLike,
    ch2: npt.ArrayLike,
    ch3: npt.ArrayLike,
    expansion: Optional[Any] = ...,
) -> Tuple[np.ndarray, float, float]: ...

class FlowGraph:
    def __init__(self) -> None: ...
    @property
    def num_nodes(self) -> int: ...
    @property
    def num_edges(self) -> int: ...
    def add_nodes(self, n: int) -> np.ndarray: ...
    def add_edges(
        self, i: npt.ArrayLike, j: npt.ArrayLike, capacity: npt.ArrayLike, reverse_capacity: npt.ArrayLike
    ) -> None: ...
    # Capacities are rounded to float32 once; a finite value beyond its range
    # is refused with ValueError (it would become inf).
    # Terminal capacities (add_terminal_weights, add_grid_terminal_weights):
    # finite or +inf, which ties a node to that terminal; NaN and -inf are
    # refused with ValueError. maxflow() returns inf (RuntimeWarning) for a
    # node tied to both terminals, which keeps no terminal capacity: the
    # segments are those of the graph without that node's terminal weights.
    def add_terminal_weights(self, i: npt.ArrayLike, source: npt.ArrayLike, sink: npt.ArrayLike) -> None: ...
    def add_grid_nodes(self, shape: Union[int, Tuple[int, ...]]) -> np.ndarray: ...
    def add_grid_edges(
        self,
        nodeids: npt.ArrayLike,
        weights: npt.ArrayLike = ...,
        structure: Optional[npt.ArrayLike] = ...,
        symmetric: bool = ...,
    ) -> None: ...
    def add_grid_terminal_weights(
        self, nodeids: npt.ArrayLike, source: npt.ArrayLike, sink: npt.ArrayLike
    ) -> None: ...
    def grid_segments(self, nodeids: npt.ArrayLike) -> np.ndarray: ...
    def set_edge_capacities(
        self, edges: npt.ArrayLike, capacity: npt.ArrayLike, reverse_capacity: npt.ArrayLike
    ) -> None: ...
    def maxflow(self) -> float: ...
    def segments(self) -> np.ndarray: ...

class GridFlowGraph:
    def __init__(self, shape: Tuple[int, ...], connectivity: Optional[int] = ...) -> None: ...
    @property
    def shape(self) -> Tuple[int, ...]: ...
    @property
    def connectivity(self) -> int: ...
    @property
    def num_layers(self) -> int: ...
    # Capacities are rounded to float32 once; a finite value beyond its range
    # is refused with ValueError (it would become inf).
    # Terminal weights: finite or +inf, which ties a site to that terminal;
    # NaN and -inf are refused with ValueError. maxflow() returns inf
    # (RuntimeWarning) for a site tied to both terminals.
    def set_terminal_weights(self, source: npt.ArrayLike, sink: npt.ArrayLike) -> None: ...
    def set_edges(
        self, layer: int, capacity: npt.ArrayLike, reverse_capacity: Optional[npt.ArrayLike] = ...
    ) -> None: ...
    # Ctrl-C raises KeyboardInterrupt and keeps the flow found so far; the
    # next call goes on from it (the setters and segments() refuse meanwhile).
    def maxflow(self) -> float: ...
    def segments(self) -> np.ndarray: ...

"""ebq: exact graph-cut labelling of images and graphs.

    import ebq
    result = ebq.label(unary)                 # unary: (H, W, L) data costs
    result.labels, result.energy

label        one problem (image grid or general graph), returns a Result
label_many   independent problems on a pool of native threads
Result       labels, energies before / after / per sweep, sweeps, moves, time
ebbrin, quellin
             the Octave/MATLAB plug-ins Ebbrin and Quellin, same arguments,
             same bits
FlowGraph    the two-label max-flow network with vectorised calls
GridFlowGraph
             max-flow on a 2-D or 3-D grid with implicit arcs
grid_weights contrast-sensitive pair weights of an image or volume, in the
             layout label takes
pair_cost_properties
             whether a pair cost is a (semi-)metric, i.e. moves are exact

Every cost and weight is single precision and the moves work in it, in a
fixed order; label() reports energies as float32 terms summed in float64 in
a fixed order. So the same problem gives the same bits from C++, Octave and
Python.
"""

from ._native import FlowGraph, GridFlowGraph
from ._label import Result, label, label_many, pair_cost_properties
from ._grid_weights import grid_weights
from ._plugins import ebbrin, quellin
from ._version import __version__

__all__ = ["FlowGraph", "GridFlowGraph", "Result", "ebbrin", "grid_weights", "label", "label_many", "pair_cost_properties", "quellin"]

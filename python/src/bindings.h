// The parts of the extension module ebq._native, each registered by its own
// source file.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace ebq {
namespace python {

// Job, solve(job) and solve_many(jobs, workers): the labelling core on
// problems that the pure-Python layer (ebq/_label.py) has checked and
// converted; pair_cost_properties and pair_cost_overflows, the core's tests
// of a pair cost.
void registerLabeling(pybind11::module_& module);

// FlowGraph: the engine's two-label max-flow with vectorised calls.
void registerFlowGraph(pybind11::module_& module);

// GridFlowGraph: the engine's grid max-flow on arrays of the grid's shape.
void registerGridFlowGraph(pybind11::module_& module);

// grid_weights: the contrast-sensitive weights of a 2-D or 3-D image grid.
void registerGridWeights(pybind11::module_& module);

// Raises MemoryError when the message reports memory exhaustion
// (isOutOfMemory), else ValueError, with the message as given after
// `context` (for example "problems[3]: ").
[[noreturn]] void raiseEngineError(const char* message, const std::string& context = {});

// After a max-flow whose value is `value`: a RuntimeWarning when it is inf,
// which only a node (or site: `element`) tied to both terminals by +inf
// makes it (edge capacities are finite, so every other cut is finite).
void warnIfEveryCutInfinite(double value, const char* element);

}  // namespace python
}  // namespace ebq

// The parts of the extension module ebq._native, each registered by its own
// source file.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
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

// Real numbers for the engine's float32 (boundary.cpp): `values` itself
// when it is float32, else a new C-ordered float32 array with every value
// rounded once as numpy's cast rounds it. Unlike that cast, a finite value
// that float32 cannot hold (a magnitude of 2^128 - 2^103 or more, which the
// cast would turn into inf with a RuntimeWarning) is refused: ValueError
// "<name>: <value> at <element> <flat index> is beyond float32's range ...".
// +inf, -inf and NaN pass as they are, for the caller's own checks.
pybind11::array singlePrecision(const pybind11::array& values, const char* name,
                                const char* element);

// Whether the calling thread is Python's main thread, the one that signals
// reach. GIL held.
bool isMainThread();

// Ctrl-C during an engine search that runs without the GIL. `arrived` is
// the search's interrupt check (context: the watch): it takes the GIL and
// runs Python's signal handlers; when one raises (KeyboardInterrupt for
// Ctrl-C) it keeps that exception and answers true. Ask it only on the main
// thread; elsewhere it would only cost a GIL round trip. Once the search has
// returned and the GIL is held again, raiseIfStopped raises what was kept.
struct SignalWatch {
  static bool arrived(void* watch);
  void raiseIfStopped();
  std::unique_ptr<pybind11::error_already_set> raised;
};

}  // namespace python
}  // namespace ebq

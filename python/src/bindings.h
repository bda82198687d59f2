// The parts of the extension module ebq._native, each registered by its own
// source file.
#pragma once

#include <pybind11/pybind11.h>

namespace ebq {
namespace python {

// solve(job) and solve_many(jobs, workers): the labelling core on problems
// that the pure-Python layer (ebq/_label.py) has checked and converted.
void registerLabeling(pybind11::module_& module);

// FlowGraph: the engine's two-label max-flow with vectorised calls.
void registerFlowGraph(pybind11::module_& module);

// Raises MemoryError when the message reports memory exhaustion
// (isOutOfMemory), else ValueError, with the message as given.
[[noreturn]] void raiseEngineError(const char* message);

}  // namespace python
}  // namespace ebq

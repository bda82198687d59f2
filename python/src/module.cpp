// The extension module ebq._native. The package ebq (ebq/__init__.py) is its
// public face: it checks and converts the user's arguments and documents the
// contract; this module only runs what it is given.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_native, m) {
  m.doc() = "Compiled half of the ebq package; use the functions of ebq itself.";
  ebq::python::registerLabeling(m);
  ebq::python::registerFlowGraph(m);
  ebq::python::registerGridFlowGraph(m);
  ebq::python::registerGridWeights(m);
}

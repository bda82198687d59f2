// What the bindings of engine calls share at the boundary with Python:
// real numbers converted to float32 without turning a finite value into an
// infinite one, and the watch for Ctrl-C during a search run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bindings.h"

namespace py = pybind11;

namespace ebq {
namespace python {

namespace {

// The least magnitude that float32 rounds to infinity: its largest finite
// value plus half a unit in its last place (round to nearest, ties to even,
// takes the midpoint up to 2^128). Anything below rounds to a finite float.
constexpr double kBeyondFloat32 = 0x1.ffffffp127;

// `values` of element type T (double or long double) as a new C-ordered
// float32 array, each value rounded once as numpy's cast rounds it; a finite
// value at or beyond kBeyondFloat32 is refused.
template <class T>
py::array narrowed(const py::array& values, const char* name, const char* element) {
  using Source = py::array_t<T, py::array::c_style | py::array::forcecast>;
  const Source wide = Source::ensure(values);
  if (!wide) throw py::error_already_set();
  py::array_t<float> out(std::vector<py::ssize_t>(wide.shape(), wide.shape() + wide.ndim()));
  const T* in = wide.data();
  float* o = out.mutable_data();
  const py::ssize_t n = wide.size();
  const T limit = static_cast<T>(kBeyondFloat32);
  bool beyond = false;
  for (py::ssize_t k = 0; k < n; ++k) {
    const T magnitude = std::fabs(in[k]);
    // inf and NaN fail the second test; the value converted is 0 only where
    // the call is refused (so no conversion ever leaves float32's range).
    const bool over = magnitude >= limit && magnitude <= std::numeric_limits<T>::max();
    beyond = beyond || over;
    o[k] = static_cast<float>(over ? T(0) : in[k]);
  }
  if (!beyond) return std::move(out);
  py::ssize_t k = 0;
  while (!(std::fabs(in[k]) >= limit && std::isfinite(in[k]))) ++k;
  const py::object value = wide.attr("flat")[py::int_(k)];
  throw py::value_error(std::string(name) + ": " + py::str(value).cast<std::string>() + " at " +
                        element + " " + std::to_string(k) +
                        " is beyond float32's range (finite magnitudes up to 3.4028235e+38)");
}

}  // namespace

py::array singlePrecision(const py::array& values, const char* name, const char* element) {
  const py::dtype type = values.dtype();
  if (type.kind() == 'f' && type.itemsize() == 4) return values;
  if (type.kind() == 'f' && type.itemsize() > 8) return narrowed<long double>(values, name, element);
  if ((type.kind() == 'f' && type.itemsize() == 8) || type.kind() == 'O')
    return narrowed<double>(values, name, element);
  // Booleans, integers and float16 all lie within float32's range.
  return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(values);
}

bool isMainThread() {
  const py::object mainThread = py::module_::import("threading").attr("main_thread")();
  return PyThread_get_thread_ident() == mainThread.attr("ident").cast<unsigned long>();
}

bool SignalWatch::arrived(void* watch) {
  SignalWatch& self = *static_cast<SignalWatch*>(watch);
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return false;
  self.raised = std::make_unique<py::error_already_set>();
  return true;
}

void SignalWatch::raiseIfStopped() {
  if (!raised) return;
  const std::unique_ptr<py::error_already_set> error = std::move(raised);
  throw *error;
}

}  // namespace python
}  // namespace ebq

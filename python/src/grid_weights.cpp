// ebq._native.grid_weights: the contrast-sensitive pair weights of a 2-D or
// 3-D image grid in the layout ebq.label reads, computed here so that a
// volume of millions of voxels never loops in Python. ebq/_grid_weights.py
// checks the arguments and documents the formula; Octave's ebq_grid_weights.m
// computes the same numbers, and both form every value in the same order:
//
//   squared(p, q) = sum over channels c, in order, of (I_p[c] - I_q[c])^2
//   sigma         = sqrt(sum of squared / count), the sum taken in double
//                   over every pair without NaN, layer after layer, each
//                   layer over its sites in C order (z, y, x), x fastest;
//                   Octave's column-major order of the axis-reversed array
//   weight        = float(lam * exp(-squared / (2 * pow(sigma, 2))) / distance),
//                   or float(lam / distance) for uniform weights, and 0 for a
//                   pair outside the grid or with a NaN in either value
//   distance      = sqrt(tx + ty + tz), t = (offset * spacing)^2 per axis.
//
// Octave squares the scalar Sigma with its power function, so pow() is used
// here too (through a volatile exponent, which keeps the compiler from
// turning it into a product).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bindings.h"

namespace py = pybind11;

namespace ebq {
namespace python {
namespace {

// Offsets (dz, dy, dx) of each connectivity's layers, each pair stored at its
// first site (z, y, x) and reaching (z + dz, y + dy, x + dx).
struct Offset {
  int dz, dy, dx;
};
constexpr Offset kLayers[] = {
    {0, 0, 1},  {0, 1, 0},  {0, 1, 1},   {0, 1, -1},  // the 2-D layers
    {1, 0, 0},                                         // z + 1
    {1, 0, -1}, {1, 0, 1},  {1, -1, 0},  {1, 1, 0},   // the 26-connected rest
    {1, -1, -1}, {1, -1, 1}, {1, 1, -1}, {1, 1, 1}};

std::vector<Offset> layersOf(int connectivity) {
  switch (connectivity) {
    case 4: return {kLayers[0], kLayers[1]};
    case 8: return {kLayers[0], kLayers[1], kLayers[2], kLayers[3]};
    case 6: return {kLayers[0], kLayers[1], kLayers[4]};
    case 26: return std::vector<Offset>(std::begin(kLayers), std::end(kLayers));
    default: throw py::value_error("connectivity: expected 4, 8, 6 or 26");
  }
}

// The image as a (D, H, W, C) grid of T read through its strides (in bytes).
template <class T>
struct Grid {
  const char* data;
  std::int64_t depth, height, width, channels;
  std::int64_t strides[4];

  const T* at(std::int64_t z, std::int64_t y, std::int64_t x) const {
    return reinterpret_cast<const T*>(data + z * strides[0] + y * strides[1] + x * strides[2]);
  }
  T channel(const T* site, std::int64_t c) const {
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(site) + c * strides[3]);
  }
  // ||I_p - I_q||^2 over the channels, first to last; NaN when either holds NaN.
  double squared(const T* p, const T* q) const {
    double sum = 0.0;
    for (std::int64_t c = 0; c < channels; ++c) {
      const double d = static_cast<double>(channel(p, c)) - static_cast<double>(channel(q, c));
      sum += d * d;
    }
    return sum;
  }
  // Calls f(z, y, x, squared) for every pair of `o` inside the grid whose
  // first site lies in the rows [first, last) of the (z, y) rows, in C order
  // of the first site.
  template <class F>
  void forEachPair(const Offset& o, std::int64_t first, std::int64_t last, F&& f) const {
    const std::int64_t x0 = std::max<std::int64_t>(0, -o.dx), x1 = std::min(width, width - o.dx);
    for (std::int64_t row = first; row < last; ++row) {
      const std::int64_t z = row / height, y = row % height;
      if (z + o.dz < 0 || z + o.dz >= depth || y + o.dy < 0 || y + o.dy >= height) continue;
      for (std::int64_t x = x0; x < x1; ++x)
        f(z, y, x, squared(at(z, y, x), at(z + o.dz, y + o.dy, x + o.dx)));
    }
  }
  std::int64_t rows() const { return depth * height; }
};

// Below this many weights a thread of its own does not pay.
constexpr std::int64_t kPairsPerThread = 1 << 20;

struct Settings {
  std::vector<Offset> layers;
  std::array<double, 3> spacing;  // (z, y, x)
  double sigma;                   // NaN: the default
  double lam;
  bool uniform;
};

// The physical distance of every layer's offset.
std::vector<double> distancesOf(const Settings& s) {
  std::vector<double> distance(s.layers.size());
  for (std::size_t k = 0; k < s.layers.size(); ++k) {
    const double tx = s.layers[k].dx * s.spacing[2], ty = s.layers[k].dy * s.spacing[1],
                 tz = s.layers[k].dz * s.spacing[0];
    distance[k] = std::sqrt(tx * tx + ty * ty + tz * tz);
  }
  return distance;
}

template <class T>
void compute(const Grid<T>& grid, const Settings& s, const std::vector<double>& distance,
             float* out) {
  const std::size_t layers = s.layers.size();
  double sigma = s.sigma;
  if (std::isnan(sigma)) {
    double sum = 0.0;
    std::int64_t count = 0;
    for (const Offset& o : s.layers)
      grid.forEachPair(o, 0, grid.rows(), [&](std::int64_t, std::int64_t, std::int64_t, double q) {
        if (!std::isnan(q)) {
          sum += q;
          ++count;
        }
      });
    sigma = std::sqrt(sum / static_cast<double>(count));  // NaN without pairs
  }
  const bool uniform = s.uniform || !(sigma > 0.0);
  volatile double two = 2.0;
  const double scale = 2.0 * std::pow(sigma, static_cast<double>(two));
  const std::int64_t sites = grid.depth * grid.height * grid.width;
  const std::int64_t stride = static_cast<std::int64_t>(layers);
  // Every weight depends on its own pair only, so pieces of whole rows are
  // written on threads of their own with the same bits for any split.
  auto piece = [&](std::int64_t first, std::int64_t last) {
    std::fill(out + first * grid.width * stride, out + last * grid.width * stride, 0.0f);
    for (std::int64_t row = first; row < last; ++row)
      for (std::size_t k = 0; k < layers; ++k) {
        const double lam = s.lam, d = distance[k];
        grid.forEachPair(s.layers[k], row, row + 1,
                         [&](std::int64_t z, std::int64_t y, std::int64_t x, double q) {
                           if (std::isnan(q)) return;
                           // 0 / 0 and Inf / Inf (a sigma so small that 2 sigma^2
                           // is 0 at equal neighbours, or so large that it is Inf
                           // at neighbours whose squared difference overflows) are
                           // the limit 0: the weight lam / d.
                           double ratio = q / scale;
                           if (std::isnan(ratio)) ratio = 0.0;
                           const double w = uniform ? lam / d : lam * std::exp(-ratio) / d;
                           out[((z * grid.height + y) * grid.width + x) * stride +
                               static_cast<std::int64_t>(k)] = static_cast<float>(w);
                         });
      }
  };
  const std::int64_t rows = grid.rows();
  const std::int64_t threads = std::max<std::int64_t>(
      1, std::min<std::int64_t>({sites * stride / kPairsPerThread, rows,
                                  static_cast<std::int64_t>(std::thread::hardware_concurrency())}));
  std::vector<std::thread> workers;
  std::int64_t t = 1;
  try {
    for (; t < threads; ++t)
      workers.emplace_back(piece, rows * t / threads, rows * (t + 1) / threads);
  } catch (const std::system_error&) {  // no more threads: the rest here
    piece(rows * t / threads, rows);
  }
  piece(0, rows / threads);
  for (std::thread& worker : workers) worker.join();
}

template <class T>
Grid<T> gridOf(const py::array& values) {
  Grid<T> g{static_cast<const char*>(values.data()), values.shape(0), values.shape(1),
            values.shape(2), values.shape(3), {}};
  for (int a = 0; a < 4; ++a) g.strides[a] = values.strides(a);
  return g;
}

// values: a (D, H, W, C) float32 or float64 array, any strides, no Inf;
// spacing in (z, y, x) order; sigma None for the default. Returns the
// (D, H, W, K) float32 weights.
py::array_t<float> gridWeights(const py::array& values, int connectivity, const py::tuple& spacing,
                               py::object sigma, double lam, bool uniform) {
  if (values.ndim() != 4)
    throw py::value_error("grid_weights: expected a (D, H, W, C) array");
  const bool single = py::isinstance<py::array_t<float>>(values);
  if (!single && !py::isinstance<py::array_t<double>>(values))
    throw py::type_error("grid_weights: expected float32 or float64 values");
  if (spacing.size() != 3) throw py::value_error("grid_weights: expected spacing (sz, sy, sx)");
  Settings s{layersOf(connectivity),
             {spacing[0].cast<double>(), spacing[1].cast<double>(), spacing[2].cast<double>()},
             sigma.is_none() ? std::nan("") : sigma.cast<double>(), lam, uniform};
  // Every weight is at most lam / distance; one that overflows single
  // precision (a huge lam, or a spacing whose squares underflow to a
  // distance of 0) would come out Inf or NaN.
  const std::vector<double> distance = distancesOf(s);
  for (const double d : distance)
    if (!std::isfinite(static_cast<float>(s.lam / d)))
      throw py::value_error("lam: lam / distance must be finite in single precision; lam " +
                            py::str(py::float_(s.lam)).cast<std::string>() + " over distance " +
                            py::str(py::float_(d)).cast<std::string>() + " is not");
  py::array_t<float> out(std::vector<py::ssize_t>{values.shape(0), values.shape(1),
                                                  values.shape(2),
                                                  static_cast<py::ssize_t>(s.layers.size())});
  float* o = out.mutable_data();
  {
    py::gil_scoped_release release;
    if (single)
      compute(gridOf<float>(values), s, distance, o);
    else
      compute(gridOf<double>(values), s, distance, o);
  }
  return out;
}

}  // namespace

void registerGridWeights(py::module_& module) {
  module.def("grid_weights", &gridWeights, py::arg("values"), py::arg("connectivity"),
             py::arg("spacing"), py::arg("sigma"), py::arg("lam"), py::arg("uniform"),
             "Pair weights of a (D, H, W, C) grid; see ebq.grid_weights.");
}

}  // namespace python
}  // namespace ebq

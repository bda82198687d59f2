// Fuzz target body for a plug-in's mexFunction, driven through the stand-in
// host. Included by ebbrin_fuzz.cpp and quellin_fuzz.cpp, which name the
// plug-in (each plug-in defines its own mexFunction, so each target links
// one).
//
// An input chooses the number of results and of inputs (usually a valid one)
// and builds every input either in its proper form or in a wrong one: other
// classes, complex, sparse, empty, 3-D, wrong sizes, shapes too large for 32
// bits. Values come from a palette with NaN, infinities, huge and subnormal
// numbers, negative and fractional weights and out-of-range labels; Pairwise
// entries may sit anywhere, repeat, and be stored out of row order. Up to 16
// labels and a few hundred sites, so that no call runs long.
//
// Properties: mexFunction either raises the host error with a message or
// returns; it never crashes, reads past an array (AddressSanitizer), misuses
// the host (HostMisuse propagates and aborts), hangs or leaks. When it
// returns, the inputs were a valid problem and the results are checked:
// Labels has one value per site, each a label; EnergyBefore and EnergyAfter
// equal, bit for bit (any NaN matching any NaN), a plain single-precision
// evaluation of the Class labels and of the returned labels under the
// plug-in's pair cost, with the neighbour order of pairs registered one by
// one (ebqtest::pluginEnergy, the model the plug-in tests use too).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bits.h"
#include "fuzz_input.h"
#include "mexhost.h"
#include "plugin_problems.h"

namespace ebqfuzz {

// Supplied by the including target.
struct PluginShape {
  int requiredInputs;  // 5 for Ebbrin, 8 for Quellin
  int channelCount;    // 0 or 3
};
extern const PluginShape pluginShape;

namespace plugin_fuzz {

using mexhost::ArrayPtr;

constexpr int kMaxLabels = 16;

class Builder {
 public:
  explicit Builder(FuzzInput& in) : in_(in) {}

  float single() {
    static const float palette[] = {0.0f,
                                    1.0f,
                                    2.0f,
                                    3.0f,
                                    0.5f,
                                    -2.0f,
                                    0.9f,
                                    1.0e4f,
                                    -0.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    1.0e30f,
                                    std::numeric_limits<float>::max(),
                                    1.0e-40f};
    const std::uint8_t b = in_.byte();
    if (b < 128) return static_cast<float>(b % 8);
    if (b < 250) return palette[b % (sizeof palette / sizeof palette[0])];
    return in_.rawFloat();
  }

  double weight() {
    static const double palette[] = {1.0,
                                     0.1,
                                     2.5,
                                     0.0,
                                     -1.0,
                                     1.0e300,
                                     3.0e38,
                                     1.0e-300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     7.0};
    const std::uint8_t b = in_.byte();
    if (b < 160) return 1.0 + b % 4;
    return palette[b % (sizeof palette / sizeof palette[0])];
  }

  // A Class value: usually a label (whole or with a fraction that truncates
  // to it), sometimes a value that names no label.
  double classValue(int labels) {
    static const double odd[] = {-0.5,
                                 -1.0,
                                 1.9,
                                 1.0e10,
                                 -3.0e9,
                                 4294967296.0,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -0.0};
    const std::uint8_t b = in_.byte();
    if (b < 248 && labels > 0) return static_cast<double>(b % labels) + ((b & 64) ? 0.75 : 0.0);
    if (b < 252) return static_cast<double>(labels) + (b & 1);
    return odd[b % (sizeof odd / sizeof odd[0])];
  }

  ArrayPtr singles(std::vector<mwSize> extents) {
    std::size_t n = 1;
    for (mwSize e : extents) n *= e;
    std::vector<float> values(n);
    for (float& v : values) v = single();
    return mexhost::makeSingle(std::move(extents), std::move(values));
  }

  // numSites elements in one of the shapes a caller may use.
  std::vector<mwSize> imageShape(int sites) {
    const std::uint8_t b = in_.byte() % 3;
    if (b == 0) return {static_cast<mwSize>(sites), 1};
    if (b == 1 || sites < 4) return {1, static_cast<mwSize>(sites)};
    for (int d = 2; d * d <= sites; ++d)
      if (sites % d == 0) return {static_cast<mwSize>(d), static_cast<mwSize>(sites / d)};
    return {1, static_cast<mwSize>(sites)};
  }

  ArrayPtr sparsePairs(mwSize rows, mwSize cols) {
    std::vector<mexhost::SparseEntry> entries;
    if (rows > 0 && cols > 0) {
      const std::uint32_t count =
          in_.below(static_cast<std::uint32_t>(std::min<mwSize>(4 * cols + 1, 600)));
      for (std::uint32_t k = 0; k < count; ++k) {
        const mwIndex r = in_.below(static_cast<std::uint32_t>(rows));
        const mwIndex c = in_.below(static_cast<std::uint32_t>(cols));
        entries.push_back({r, c, weight()});
      }
    }
    return mexhost::makeSparse(rows, cols, std::move(entries));
  }

  // Something other than the proper form of an input. Arrays too large for
  // 32-bit sizes have no storage in the stand-in host, so they stand only
  // where the front-end tests the size before it reads a value: not for
  // ExpansionFlag, whose first value is read before anything else (a real
  // host's huge array would have that value).
  ArrayPtr wrongArray(int sites, int labels, bool sizeTestedFirst = true) {
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxLOGICAL_CLASS,
                                        mxCHAR_CLASS,   mxUINT8_CLASS,  mxINT32_CLASS};
    std::uint8_t kind = in_.byte() % 7;
    if (kind == 5 && !sizeTestedFirst) kind = 3;
    const mwSize a = in_.below(static_cast<std::uint32_t>(sites) + 3);
    const mwSize b = in_.below(static_cast<std::uint32_t>(labels) + 3);
    switch (kind) {
      case 0:
        return mexhost::makeArray(classes[in_.byte() % 6], {a, b}, in_.flag() ? mxCOMPLEX : mxREAL);
      case 1:
        return singles({a, b, 1 + static_cast<mwSize>(in_.below(3))});
      case 2:
        return sparsePairs(a, b);
      case 3:
        return mexhost::makeDouble({a, b});
      case 4:
        return singles({a, b});
      case 5:
        return mexhost::makeShapeOnly(in_.flag() ? mxSINGLE_CLASS : mxDOUBLE_CLASS,
                                      {mwSize{1} << (31 + in_.below(3)), in_.flag() ? 1u : 3u});
      default:
        return mexhost::makeDouble({0, a});
    }
  }

  // Input `position` in its proper form (usually) or a wrong one.
  ArrayPtr input(int position, int sites, int labels) {
    const int channelsEnd = 5 + pluginShape.channelCount;
    if (in_.byte() < 16) return wrongArray(sites, labels, position != channelsEnd);
    const mwSize n = static_cast<mwSize>(sites), l = static_cast<mwSize>(labels);
    if (position == 0) {
      const std::vector<mwSize> shape =
          in_.flag() ? std::vector<mwSize>{n, 1} : std::vector<mwSize>{1, n};
      std::vector<double> values(n);
      for (double& v : values) v = classValue(labels);
      return mexhost::makeDouble(shape, std::move(values));
    }
    if (position == 1) return singles({l, n});
    if (position == 2) return sparsePairs(n, n);
    if (position == 3) return mexhost::makeSingle({l, l});
    if (position < channelsEnd) {
      // Channels may be short: their size is checked after the guide's.
      if (position > 4 && in_.byte() < 8) return singles({1, n > 0 ? n - 1 : 0});
      return singles(imageShape(sites));
    }
    if (position == channelsEnd) {
      static const double flags[] = {1.0, 0.0, -1.0, 0.5, std::numeric_limits<double>::quiet_NaN()};
      return mexhost::makeDouble({1, 1}, {flags[in_.byte() % 5]});
    }
    return wrongArray(sites, labels);
  }

 private:
  FuzzInput& in_;
};

// Energy of `labels` for the accepted inputs: one site is the plug-in's
// shortcut (its data cost alone); otherwise the independent model of
// ebqtest::pluginEnergy.
inline float evaluate(const std::vector<const mxArray*>& inputs,
                      const std::vector<std::int32_t>& labels) {
  if (mxGetN(inputs[1]) == 1) return static_cast<const float*>(mxGetData(inputs[1]))[labels[0]];
  return ebqtest::pluginEnergy(inputs, pluginShape.channelCount, labels);
}

inline void checkResults(const std::vector<const mxArray*>& inputs, int nlhs,
                         const mexhost::CallResult& result) {
  const std::int32_t sites = static_cast<std::int32_t>(mxGetN(inputs[1]));
  const std::int32_t numLabels = static_cast<std::int32_t>(mxGetM(inputs[1]));
  FUZZ_CHECK(result.results[0] != nullptr);
  const std::vector<double> labelValues = mexhost::valuesOf(result.results[0].get());
  FUZZ_CHECK(labelValues.size() == static_cast<std::size_t>(sites));
  std::vector<std::int32_t> labels;
  for (double v : labelValues) {
    FUZZ_CHECK(v >= 0.0 && v < numLabels && v == std::trunc(v));
    labels.push_back(static_cast<std::int32_t>(v));
  }
  std::vector<std::int32_t> initial;
  if (sites > 0) {
    const double* classValues = mxGetPr(inputs[0]);
    for (std::int32_t s = 0; s < sites; ++s)
      initial.push_back(static_cast<std::int32_t>(classValues[s]));
  }
  for (int slot = 1; slot < 3; ++slot) {
    if (slot >= nlhs) {
      if (slot < static_cast<int>(result.results.size()))
        FUZZ_CHECK(result.results[slot] == nullptr);
      continue;
    }
    FUZZ_CHECK(result.results[slot] != nullptr);
    const std::vector<double> energy = mexhost::valuesOf(result.results[slot].get());
    FUZZ_CHECK(energy.size() == 1);
    const float plain = sites == 0 ? 0.0f : evaluate(inputs, slot == 1 ? initial : labels);
    FUZZ_CHECK(ebqtest::sameEnergy(energy[0], plain));
  }
}

inline void run(const std::uint8_t* data, std::size_t size, mexhost::Entry entry) {
  FuzzInput in(data, size);
  const std::uint8_t counts = in.byte();
  const int nlhs = (counts & 0x30) == 0 ? static_cast<int>(in.below(5)) : 3;
  int nrhs = pluginShape.requiredInputs + (counts & 1);
  if ((counts & 0xC0) == 0) nrhs = static_cast<int>(in.below(11));
  const std::uint8_t sizeByte = in.byte();
  const int sites = sizeByte < 200 ? sizeByte % 41 : 41 + static_cast<int>(in.below(160));
  const int labels = static_cast<int>(in.below(kMaxLabels + 1));

  Builder builder(in);
  std::vector<ArrayPtr> owned;
  std::vector<const mxArray*> inputs;
  for (int position = 0; position < nrhs; ++position) {
    owned.push_back(builder.input(position, sites, labels));
    inputs.push_back(owned.back().get());
  }
  const mexhost::CallResult result = mexhost::call(entry, nlhs, inputs);
  if (result.error) {
    FUZZ_CHECK(!result.error->empty());
    return;
  }
  checkResults(inputs, nlhs, result);
}

}  // namespace plugin_fuzz
}  // namespace ebqfuzz

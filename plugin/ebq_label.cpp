// ebq_label: the general labelling command for Octave and MATLAB.
//   [Labels, Energy, Info] = ebq_label(Unary, Pairwise, PairCost, Name, Value, ...)
//
// The entry point checks the arguments (checkArguments), then does the job
// (runJob): it turns the caller's arrays into views of the labelling core,
// reading single-precision arrays in place and converting other classes to
// single once, calls ebq::label and fills the results. matlab/ebq_label.m
// states the contract.
//
// Host errors do not return (MATLAB's mexErrMsgIdAndTxt leaves the call
// without unwinding C++ frames), so every path first releases what it
// allocated and only then reports: the checks allocate nothing, warnings are
// given while nothing is held, and runJob returns its failure text after its
// buffers are gone.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ebq/labeling.h"
#include "mex.h"

#if defined(HAVE_OCTAVE)
// Octave's interrupt flag (set when Ctrl-C arrives during a call).
#include "quit.h"
#endif

namespace ebq {
namespace label_command {
namespace {

enum InputPosition { IN_UNARY = 0, IN_PAIRWISE = 1, IN_PAIR_COST = 2, IN_FIRST_OPTION = 3 };
enum OutputPosition { OUT_LABELS = 0, OUT_ENERGY = 1, OUT_INFO = 2, OUT_COUNT = 3 };

constexpr char kIdBadInput[] = "ebq_label:badInput";
constexpr char kIdNoMemory[] = "ebq_label:outOfMemory";
constexpr char kIdInterrupted[] = "ebq_label:interrupted";
constexpr char kIdFailed[] = "ebq_label:failed";

constexpr std::size_t kMaxExtent = 2147483647;
// Tables up to this many labels are tested for the metric properties (the
// test takes time L^3).
constexpr std::int64_t kMaxLabelsTested = 512;

// ---- Failure texts --------------------------------------------------------------

// The one failure of a call: an identifier and a text, formatted into room of
// its own so that nothing needs freeing after the host error.
struct Failure {
  const char* id = nullptr;
  char text[320] = {};

  // Always false, so that a check can `return failure.set(...)`.
  bool set(const char* failureId, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
};

bool Failure::set(const char* failureId, const char* format, ...) {
  id = failureId;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return false;
}

// "3 x 4 x 2" for an array's extents.
struct ShapeText {
  char text[96];
  explicit ShapeText(const mxArray* array) {
    const mwSize* dims = mxGetDimensions(array);
    const mwSize count = mxGetNumberOfDimensions(array);
    std::size_t used = 0;
    text[0] = '\0';
    for (mwSize d = 0; d < count && used + 24 < sizeof text; ++d)
      used += static_cast<std::size_t>(std::snprintf(text + used, sizeof text - used,
                                                     d == 0 ? "%llu" : " x %llu",
                                                     static_cast<unsigned long long>(dims[d])));
  }
};

// A value as a refusal names it: NaN, Inf, -Inf, or a finite double that
// single precision cannot hold.
struct ValueText {
  char text[64];
  explicit ValueText(double value) {
    if (std::isnan(value))
      std::snprintf(text, sizeof text, "NaN");
    else if (std::isinf(value))
      std::snprintf(text, sizeof text, value > 0 ? "Inf" : "-Inf");
    else
      std::snprintf(text, sizeof text, "%g, beyond single precision", value);
  }
};

// Values are used in single precision: a double beyond its range becomes
// infinite there.
bool finiteInSingle(double value) { return std::isfinite(static_cast<float>(value)); }

// ---- Reading arrays of any numeric class -------------------------------------------

bool isNumericClass(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS:
    case mxSINGLE_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
    case mxLOGICAL_CLASS:
      return true;
    default:
      return false;
  }
}

bool isFloatingClass(mxClassID id) { return id == mxDOUBLE_CLASS || id == mxSINGLE_CLASS; }

// A full real array of a numeric or logical class: the forms every numeric
// input takes.
bool isFullNumeric(const mxArray* array) {
  return isNumericClass(mxGetClassID(array)) && !mxIsSparse(array) && !mxIsComplex(array);
}

// Calls f(typed pointer) with the array's values in their own C++ type.
template <class F>
void withTypedData(mxClassID id, const void* data, F&& f) {
  switch (id) {
    case mxDOUBLE_CLASS:
      f(static_cast<const double*>(data));
      break;
    case mxSINGLE_CLASS:
      f(static_cast<const float*>(data));
      break;
    case mxINT8_CLASS:
      f(static_cast<const std::int8_t*>(data));
      break;
    case mxUINT8_CLASS:
      f(static_cast<const std::uint8_t*>(data));
      break;
    case mxINT16_CLASS:
      f(static_cast<const std::int16_t*>(data));
      break;
    case mxUINT16_CLASS:
      f(static_cast<const std::uint16_t*>(data));
      break;
    case mxINT32_CLASS:
      f(static_cast<const std::int32_t*>(data));
      break;
    case mxUINT32_CLASS:
      f(static_cast<const std::uint32_t*>(data));
      break;
    case mxINT64_CLASS:
      f(static_cast<const std::int64_t*>(data));
      break;
    case mxUINT64_CLASS:
      f(static_cast<const std::uint64_t*>(data));
      break;
    default:
      f(static_cast<const std::uint8_t*>(data));
      break;  // logical
  }
}

// Element k of an array of a numeric or logical class, as a double.
double elementAsDouble(const mxArray* array, std::size_t k) {
  double value = 0.0;
  withTypedData(mxGetClassID(array), mxGetData(array),
                [&](const auto* values) { value = static_cast<double>(values[k]); });
  return value;
}

// The scalar value of a full real numeric or logical 1-element array.
bool scalarValue(const mxArray* array, double& value) {
  if (!isFullNumeric(array) || mxGetNumberOfElements(array) != 1) return false;
  value = elementAsDouble(array, 0);
  return true;
}

// A buffer of floats that frees itself; allocation failure is seen.
struct FloatBuffer {
  std::unique_ptr<float[], void (*)(void*)> values{nullptr, std::free};

  bool allocate(std::size_t count) {
    values.reset(static_cast<float*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(float))));
    return values != nullptr;
  }
  float* get() const { return values.get(); }
};

// The values of an array of any numeric class as singles: in place when the
// array is single, else converted once into `buffer`. Null when memory runs
// out.
const float* asSingles(mxClassID id, const void* data, std::size_t count, FloatBuffer& buffer) {
  if (id == mxSINGLE_CLASS) return static_cast<const float*>(data);
  if (!buffer.allocate(count)) return nullptr;
  float* out = buffer.get();
  withTypedData(id, data, [&](const auto* values) {
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<float>(values[k]);
  });
  return out;
}

// ---- Options ------------------------------------------------------------------------

struct Settings {
  MoveKind moves = MoveKind::expansion;
  std::int32_t maxSweeps = 100;
  const mxArray* init = nullptr;
  bool randomOrder = false;
  bool hasSeed = false;
  std::uint64_t seed = 0;
  bool verbose = false;
  int connectivity = 0;  // 0: not given
  bool guard = true;
  std::int32_t threads = 0;  // 0: ebq::defaultThreads()
  bool scaleGiven = false;
  bool truncationGiven = false;
  CostValue scale = 1.0f;
  CostValue truncation = std::numeric_limits<CostValue>::infinity();
};

// Case-insensitive comparison of a text with a name.
bool sameName(const char* text, const char* name) {
  for (; *text != '\0' && *name != '\0'; ++text, ++name)
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*name)))
      return false;
  return *text == '\0' && *name == '\0';
}

// A short text argument: a char row vector that fits `length` - 1 characters.
bool shortText(const mxArray* array, char* buffer, mwSize length) {
  buffer[0] = '\0';
  if (!mxIsChar(array) || mxGetM(array) > 1) return false;
  return mxGetString(array, buffer, length) == 0;
}

bool readFlag(const char* name, const mxArray* value, bool& flag, Failure& failure) {
  double v;
  if (!scalarValue(value, v) || std::isnan(v))
    return failure.set(kIdBadInput, "'%s' must be true or false (a logical or numeric scalar)",
                       name);
  flag = v != 0.0;
  return true;
}

bool readMoves(const mxArray* value, Settings& settings, Failure& failure) {
  char text[16];
  if (shortText(value, text, sizeof text)) {
    if (sameName(text, "expansion")) {
      settings.moves = MoveKind::expansion;
      return true;
    }
    if (sameName(text, "swap")) {
      settings.moves = MoveKind::swap;
      return true;
    }
  }
  return failure.set(kIdBadInput, "'Moves' must be 'expansion' or 'swap'");
}

bool readMaxSweeps(const mxArray* value, Settings& settings, Failure& failure) {
  double v;
  if (!scalarValue(value, v) || !(v >= 0.0) || (std::isfinite(v) && v != std::floor(v)))
    return failure.set(kIdBadInput,
                       "'MaxSweeps' must be a whole number of sweeps, 0 or more (Inf: no limit)");
  settings.maxSweeps =
      v >= 2147483647.0 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(v);
  return true;
}

bool readThreads(const mxArray* value, Settings& settings, Failure& failure) {
  double v;
  if (!scalarValue(value, v) || !(v >= 1.0 && v <= 1024.0) || v != std::floor(v))
    return failure.set(kIdBadInput, "'Threads' must be a whole number from 1 to 1024");
  settings.threads = static_cast<std::int32_t>(v);
  return true;
}

bool readSeed(const mxArray* value, Settings& settings, Failure& failure) {
  const char* message = "'Seed' must be a whole number from 0 to 2^64 - 1";
  if (!isFullNumeric(value) || mxGetNumberOfElements(value) != 1)
    return failure.set(kIdBadInput, "%s", message);
  const mxClassID id = mxGetClassID(value);
  if (id == mxUINT64_CLASS) {
    std::memcpy(&settings.seed, mxGetData(value), sizeof settings.seed);
  } else if (id == mxINT64_CLASS) {
    std::int64_t v;
    std::memcpy(&v, mxGetData(value), sizeof v);
    if (v < 0) return failure.set(kIdBadInput, "%s", message);
    settings.seed = static_cast<std::uint64_t>(v);
  } else {
    const double v = elementAsDouble(value, 0);
    if (!(v >= 0.0 && v < 18446744073709551616.0) || v != std::floor(v))
      return failure.set(kIdBadInput, "%s", message);
    settings.seed = static_cast<std::uint64_t>(v);
  }
  settings.hasSeed = true;
  return true;
}

bool readConnectivity(const mxArray* value, Settings& settings, Failure& failure) {
  double v;
  if (!scalarValue(value, v) || (v != 4.0 && v != 8.0))
    return failure.set(kIdBadInput, "'Connectivity' must be 4 or 8");
  settings.connectivity = static_cast<int>(v);
  return true;
}

bool readScale(const mxArray* value, Settings& settings, Failure& failure) {
  double v;
  if (!scalarValue(value, v) || !finiteInSingle(v) || v < 0.0)
    return failure.set(kIdBadInput, "'Scale' must be a finite number, 0 or more");
  settings.scale = static_cast<CostValue>(v);
  settings.scaleGiven = true;
  return true;
}

bool readTruncation(const mxArray* value, Settings& settings, Failure& failure) {
  double v;
  if (!scalarValue(value, v) || !(v >= 0.0))
    return failure.set(kIdBadInput,
                       "'Truncation' must be a number, 0 or more (Inf: no truncation)");
  settings.truncation = static_cast<CostValue>(v);
  settings.truncationGiven = true;
  return true;
}

// The Name, Value pairs after the three positional inputs. Their values are
// checked here as far as they do not depend on the problem.
bool readOptions(int nrhs, const mxArray* prhs[], Settings& settings, Failure& failure) {
  if ((nrhs - IN_FIRST_OPTION) % 2 != 0)
    return failure.set(kIdBadInput,
                       "Options come in Name, Value pairs; the last name has no value");
  for (int k = IN_FIRST_OPTION; k < nrhs; k += 2) {
    char name[32];
    if (!shortText(prhs[k], name, sizeof name)) {
      if (!mxIsChar(prhs[k]))
        return failure.set(kIdBadInput,
                           "Argument %d must be an option name (text), such as 'Moves'", k + 1);
      name[sizeof name - 4] = '\0';
      std::strcat(name, "...");
    }
    const mxArray* value = prhs[k + 1];
    bool ok;
    if (sameName(name, "Moves"))
      ok = readMoves(value, settings, failure);
    else if (sameName(name, "MaxSweeps"))
      ok = readMaxSweeps(value, settings, failure);
    else if (sameName(name, "Init"))
      ok = (settings.init = value, true);
    else if (sameName(name, "RandomOrder"))
      ok = readFlag("RandomOrder", value, settings.randomOrder, failure);
    else if (sameName(name, "Seed"))
      ok = readSeed(value, settings, failure);
    else if (sameName(name, "Verbose"))
      ok = readFlag("Verbose", value, settings.verbose, failure);
    else if (sameName(name, "Connectivity"))
      ok = readConnectivity(value, settings, failure);
    else if (sameName(name, "Guard"))
      ok = readFlag("Guard", value, settings.guard, failure);
    else if (sameName(name, "Threads"))
      ok = readThreads(value, settings, failure);
    else if (sameName(name, "Scale"))
      ok = readScale(value, settings, failure);
    else if (sameName(name, "Truncation"))
      ok = readTruncation(value, settings, failure);
    else
      return failure.set(
          kIdBadInput,
          "Unknown option '%s'; the options are Moves, MaxSweeps, Init, RandomOrder, Seed, "
          "Verbose, Connectivity, Guard, Threads, Scale and Truncation",
          name);
    if (!ok) return false;
  }
  return true;
}

// ---- The problem as the checks found it ------------------------------------------------

enum class WeightForm { unit, scalar, layers, sparse };

struct Checked {
  bool graph = false;       // sparse Pairwise: L x N Unary
  std::int64_t height = 0;  // grid: Unary is height x width x numLabels
  std::int64_t width = 0;
  SiteIndex numSites = 0;
  LabelIndex numLabels = 0;
  int connectivity = 4;
  WeightForm weights = WeightForm::unit;
  CostValue scalarWeight = 1.0f;
  PairCostForm pairForm = PairCostForm::table;
  // What deserves a warning.
  bool negativeWeights = false;
  bool onlyAboveDiagonal = false;
  bool tableDiagonalNotZero = false;
};

bool withinExtent(std::uint64_t value) { return value <= kMaxExtent; }

bool checkUnary(const mxArray* unary, bool graph, Checked& c, Failure& failure) {
  const char* forms =
      "an H x W x L array (an image of H x W pixels, L labels) or, with a sparse Pairwise, an L x "
      "N matrix "
      "(L labels, N sites)";
  if (!isFullNumeric(unary))
    return failure.set(kIdBadInput, "Unary must be a full real numeric or logical array: %s",
                       forms);
  const mwSize* dims = mxGetDimensions(unary);
  const mwSize ndims = mxGetNumberOfDimensions(unary);
  std::uint64_t sites, labels;
  if (graph) {
    if (ndims != 2)
      return failure.set(
          kIdBadInput,
          "With a sparse Pairwise, Unary must be an L x N matrix (L labels, N sites); it is %s",
          ShapeText(unary).text);
    labels = dims[0];
    sites = dims[1];
  } else {
    if (ndims > 3)
      return failure.set(kIdBadInput, "Unary must be %s; it is %s", forms, ShapeText(unary).text);
    labels = ndims == 3 ? dims[2] : 1;
    if (!withinExtent(dims[0]) || !withinExtent(dims[1]))
      return failure.set(kIdBadInput, "Unary must have at most 2147483647 rows and columns");
    c.height = static_cast<std::int64_t>(dims[0]);
    c.width = static_cast<std::int64_t>(dims[1]);
    sites = dims[0] * dims[1];
  }
  if (!withinExtent(sites) || !withinExtent(labels))
    return failure.set(kIdBadInput, "Unary must have at most 2147483647 sites and labels");
  if (labels == 0 && sites > 0)
    return failure.set(kIdBadInput, "Unary must have at least one label");
  c.numSites = static_cast<SiteIndex>(sites);
  c.numLabels = static_cast<LabelIndex>(labels);

  // NaN is refused, and -Inf (it would make every energy -Inf); +Inf
  // forbids a label.
  const mxClassID id = mxGetClassID(unary);
  if (!isFloatingClass(id)) return true;
  const std::size_t count = static_cast<std::size_t>(sites) * static_cast<std::size_t>(labels);
  std::size_t bad = count;
  withTypedData(id, mxGetData(unary), [&](const auto* values) {
    for (std::size_t k = 0; k < count && bad == count; ++k) {
      const float v = static_cast<float>(values[k]);
      if (std::isnan(v) || v == -std::numeric_limits<float>::infinity()) bad = k;
    }
  });
  if (bad == count) return true;
  const double v = elementAsDouble(unary, bad);
  const unsigned long long first = bad % dims[0] + 1, rest = bad / dims[0];
  if (graph || ndims == 2)
    return failure.set(
        kIdBadInput,
        "Unary must not hold NaN or -Inf (Inf forbids a label): Unary(%llu, %llu) is %s", first,
        rest + 1, ValueText(v).text);
  return failure.set(
      kIdBadInput,
      "Unary must not hold NaN or -Inf (Inf forbids a label): Unary(%llu, %llu, %llu) is %s", first,
      rest % dims[1] + 1, rest / dims[1] + 1, ValueText(v).text);
}

bool checkSparsePairwise(const mxArray* pairwise, const Settings& settings, Checked& c,
                         Failure& failure) {
  const mxClassID id = mxGetClassID(pairwise);
  if ((id != mxDOUBLE_CLASS && id != mxLOGICAL_CLASS) || mxIsComplex(pairwise))
    return failure.set(kIdBadInput, "A sparse Pairwise must be real, of class double or logical");
  const std::uint64_t n = static_cast<std::uint64_t>(c.numSites);
  if (mxGetM(pairwise) != n || mxGetN(pairwise) != n)
    return failure.set(
        kIdBadInput,
        "Pairwise must be N x N with N = %llu, the number of sites (columns of Unary); it is %s",
        static_cast<unsigned long long>(n), ShapeText(pairwise).text);
  if (settings.connectivity != 0)
    return failure.set(
        kIdBadInput,
        "'Connectivity' applies to the image grid; a sparse Pairwise lists the pairs itself");
  const mwIndex* rows = mxGetIr(pairwise);
  const mwIndex* starts = mxGetJc(pairwise);
  bool below = false, above = false;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (mwIndex k = starts[j]; k < starts[j + 1]; ++k) {
      // mwIndex is signed in Octave, unsigned in MATLAB.
      const std::uint64_t row = static_cast<std::uint64_t>(rows[k]);
      if (row <= j) {
        above = above || row < j;
        continue;
      }
      below = true;
      const double w = elementAsDouble(pairwise, k);
      if (!finiteInSingle(w))
        return failure.set(kIdBadInput,
                           "Pairwise weights must be finite: Pairwise(%llu, %llu) is %s",
                           static_cast<unsigned long long>(row) + 1,
                           static_cast<unsigned long long>(j) + 1, ValueText(w).text);
      if (w < 0.0) c.negativeWeights = true;
    }
  }
  c.onlyAboveDiagonal = above && !below;
  c.weights = WeightForm::sparse;
  return true;
}

// Whether weight layer `layer` (0-based) at pixel (i, j) links two pixels of
// the image; entries that point outside are ignored.
bool layerEntryUsed(int layer, std::int64_t i, std::int64_t j, std::int64_t h, std::int64_t w) {
  switch (layer) {
    case 0:
      return i + 1 < h;  // (i+1, j)
    case 1:
      return j + 1 < w;  // (i, j+1)
    case 2:
      return i + 1 < h && j + 1 < w;  // (i+1, j+1)
    default:
      return i + 1 < h && j >= 1;  // (i+1, j-1)
  }
}

bool checkGridPairwise(const mxArray* pairwise, const Settings& settings, Checked& c,
                       Failure& failure) {
  if (!isFullNumeric(pairwise))
    return failure.set(
        kIdBadInput,
        "Pairwise must be sparse (general graph), [], a scalar or an H x W x K array of weights "
        "(real numeric or logical)");
  c.connectivity = settings.connectivity == 0 ? 4 : settings.connectivity;
  const std::size_t count = mxGetNumberOfElements(pairwise);
  if (count == 0) {
    c.weights = WeightForm::unit;
    return true;
  }
  if (count == 1) {
    const double w = elementAsDouble(pairwise, 0);
    if (!finiteInSingle(w))
      return failure.set(kIdBadInput, "Pairwise weights must be finite: the scalar Pairwise is %s",
                         ValueText(w).text);
    c.negativeWeights = w < 0.0;
    c.scalarWeight = static_cast<CostValue>(w);
    c.weights = c.scalarWeight == 1.0f ? WeightForm::unit : WeightForm::scalar;
    return true;
  }
  const mwSize* dims = mxGetDimensions(pairwise);
  const bool layered = mxGetNumberOfDimensions(pairwise) == 3 &&
                       dims[0] == static_cast<mwSize>(c.height) &&
                       dims[1] == static_cast<mwSize>(c.width) && (dims[2] == 2 || dims[2] == 4);
  if (!layered)
    return failure.set(
        kIdBadInput,
        "Pairwise must be [], a scalar, or %lld x %lld x 2 weights (%lld x %lld x 4 for "
        "8-connectivity) "
        "for the %lld x %lld image of Unary, or sparse for a general graph; it is %s",
        static_cast<long long>(c.height), static_cast<long long>(c.width),
        static_cast<long long>(c.height), static_cast<long long>(c.width),
        static_cast<long long>(c.height), static_cast<long long>(c.width),
        ShapeText(pairwise).text);
  const int layers = static_cast<int>(dims[2]);
  if (settings.connectivity == 4 && layers == 4)
    return failure.set(kIdBadInput,
                       "Pairwise has 4 layers (8-connected weights) but 'Connectivity' is 4");
  if (settings.connectivity == 8 && layers == 2)
    return failure.set(
        kIdBadInput,
        "'Connectivity', 8 needs Pairwise H x W x 4 (or [] or a scalar); it has 2 layers");
  c.connectivity = layers == 4 ? 8 : 4;
  c.weights = WeightForm::layers;
  const std::int64_t h = c.height, w = c.width;
  for (int layer = 0; layer < layers; ++layer)
    for (std::int64_t j = 0; j < w; ++j)
      for (std::int64_t i = 0; i < h; ++i) {
        if (!layerEntryUsed(layer, i, j, h, w)) continue;
        const double v =
            elementAsDouble(pairwise, static_cast<std::size_t>(i + j * h + layer * h * w));
        if (!finiteInSingle(v))
          return failure.set(kIdBadInput,
                             "Pairwise weights must be finite: Pairwise(%lld, %lld, %d) is %s",
                             static_cast<long long>(i) + 1, static_cast<long long>(j) + 1,
                             layer + 1, ValueText(v).text);
        if (v < 0.0) c.negativeWeights = true;
      }
  return true;
}

bool checkPairCost(const mxArray* pairCost, const Settings& settings, Checked& c,
                   Failure& failure) {
  const char* forms = "PairCost must be an L x L table or one of 'potts', 'linear' and 'quadratic'";
  if (mxIsChar(pairCost)) {
    char text[16];
    if (!shortText(pairCost, text, sizeof text)) return failure.set(kIdBadInput, "%s", forms);
    if (sameName(text, "potts"))
      c.pairForm = PairCostForm::potts;
    else if (sameName(text, "linear"))
      c.pairForm = PairCostForm::linear;
    else if (sameName(text, "quadratic"))
      c.pairForm = PairCostForm::quadratic;
    else
      return failure.set(kIdBadInput, "%s; '%s' is none of them", forms, text);
    return true;
  }
  if (!isFullNumeric(pairCost))
    return failure.set(kIdBadInput, "%s (a full real numeric or logical matrix)", forms);
  const std::uint64_t l = static_cast<std::uint64_t>(c.numLabels);
  if (mxGetNumberOfDimensions(pairCost) != 2 || mxGetM(pairCost) != l || mxGetN(pairCost) != l)
    return failure.set(kIdBadInput, "PairCost must be L x L with L = %llu labels; it is %s",
                       static_cast<unsigned long long>(l), ShapeText(pairCost).text);
  if (settings.scaleGiven || settings.truncationGiven)
    return failure.set(kIdBadInput,
                       "'Scale' and 'Truncation' apply to 'potts', 'linear' and 'quadratic', not "
                       "to a PairCost table");
  c.pairForm = PairCostForm::table;
  for (std::uint64_t b = 0; b < l; ++b)
    for (std::uint64_t a = 0; a < l; ++a) {
      const double v = elementAsDouble(pairCost, static_cast<std::size_t>(a + b * l));
      if (!finiteInSingle(v))
        return failure.set(kIdBadInput,
                           "PairCost values must be finite: PairCost(%llu, %llu) is %s",
                           static_cast<unsigned long long>(a) + 1,
                           static_cast<unsigned long long>(b) + 1, ValueText(v).text);
      if (a == b && v != 0.0) c.tableDiagonalNotZero = true;
    }
  return true;
}

bool checkInit(const Settings& settings, const Checked& c, Failure& failure) {
  const mxArray* init = settings.init;
  if (init == nullptr) return true;
  if (!isFullNumeric(init))
    return failure.set(kIdBadInput,
                       "'Init' must be a full real numeric or logical array of labels");
  const std::size_t n = static_cast<std::size_t>(c.numSites);
  if (mxGetNumberOfElements(init) != n)
    return failure.set(kIdBadInput,
                       "'Init' must have %llu elements, one label per site; it has %llu",
                       static_cast<unsigned long long>(n),
                       static_cast<unsigned long long>(mxGetNumberOfElements(init)));
  const double last = static_cast<double>(c.numLabels);
  for (std::size_t k = 0; k < n; ++k) {
    const double v = elementAsDouble(init, k);
    if (!(v >= 1.0 && v <= last) || v != std::floor(v))
      return failure.set(kIdBadInput,
                         "'Init' values must be labels from 1 to %d; element %llu is %g",
                         c.numLabels, static_cast<unsigned long long>(k) + 1, v);
  }
  return true;
}

// Every check, in a fixed order: counts, options, Unary (its form chosen by
// Pairwise), Pairwise, PairCost, then what the options ask of the problem.
// Allocates nothing.
bool checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Settings& settings, Checked& c,
                    Failure& failure) {
  if (nrhs < IN_FIRST_OPTION)
    return failure.set(
        kIdBadInput,
        "Usage: [Labels, Energy, Info] = ebq_label(Unary, Pairwise, PairCost, Name, Value, ...)");
  if (nlhs > OUT_COUNT)
    return failure.set(kIdBadInput, "At most three outputs: Labels, Energy and Info");
  if (!readOptions(nrhs, prhs, settings, failure)) return false;
  const mxArray* pairwise = prhs[IN_PAIRWISE];
  c.graph = mxIsSparse(pairwise);
  if (!checkUnary(prhs[IN_UNARY], c.graph, c, failure)) return false;
  if (c.graph ? !checkSparsePairwise(pairwise, settings, c, failure)
              : !checkGridPairwise(pairwise, settings, c, failure))
    return false;
  if (!checkPairCost(prhs[IN_PAIR_COST], settings, c, failure)) return false;
  if (settings.hasSeed && !settings.randomOrder)
    return failure.set(kIdBadInput, "'Seed' applies with 'RandomOrder', true");
  return checkInit(settings, c, failure);
}

// ---- Warnings ------------------------------------------------------------------------

// The pair cost of the problem as the core sees it, over `table` (null for
// the families).
PairCost pairCostOf(const Checked& c, const Settings& settings, const float* table) {
  PairCost cost;
  cost.form = c.pairForm;
  cost.table = table;
  cost.tableStride = 1;  // PairCost(l1, l2): column-major, l1 the fast index
  cost.tableLabel2Stride = c.numLabels;
  cost.scale = settings.scale;
  cost.truncation = settings.truncation;
  return cost;
}

// Gives each warning the inputs deserve, once. Holds nothing while a warning
// is given (a host may turn a warning into an error).
void giveWarnings(const mxArray* pairCostArray, const Checked& c, const Settings& settings) {
  if (c.onlyAboveDiagonal)
    mexWarnMsgIdAndTxt(
        "ebq_label:upperTriangle", "%s",
        "Pairwise has entries only above the diagonal; only entries below it are read, so no pair "
        "is linked (use tril(W, -1) or W' for a matrix stored above the diagonal)");
  if (c.negativeWeights)
    mexWarnMsgIdAndTxt(
        "ebq_label:negativeWeights", "%s",
        "Pairwise has negative weights; the moves may then be approximate (with 'Guard' on, the "
        "default, those that would raise the energy are refused)");
  if (c.tableDiagonalNotZero)
    mexWarnMsgIdAndTxt(
        "ebq_label:pairCostDiagonal", "%s",
        "PairCost has non-zero values on its diagonal: neighbours with equal labels pay for them");
  if (c.numLabels < 2 || (c.pairForm == PairCostForm::table && c.numLabels > kMaxLabelsTested))
    return;
  PairCostProperties properties;
  bool known = true;
  {
    FloatBuffer converted;
    const float* table = nullptr;
    if (c.pairForm == PairCostForm::table) {
      const std::size_t count =
          static_cast<std::size_t>(c.numLabels) * static_cast<std::size_t>(c.numLabels);
      table = asSingles(mxGetClassID(pairCostArray), mxGetData(pairCostArray), count, converted);
      known = table != nullptr;  // no memory for the test: no warning
    }
    if (known) properties = pairCostProperties(pairCostOf(c, settings, table), c.numLabels);
  }
  if (!known) return;
  if (settings.moves == MoveKind::expansion && !properties.metric)
    mexWarnMsgIdAndTxt(
        "ebq_label:notMetric", "%s",
        "PairCost is not a metric, so expansion moves are approximate (with 'Guard' "
        "on, the default, those that would raise the energy are refused); swap moves need only a "
        "semi-metric");
  if (settings.moves == MoveKind::swap && !properties.semiMetric)
    mexWarnMsgIdAndTxt(
        "ebq_label:notSemiMetric", "%s",
        "PairCost is not a semi-metric (zero diagonal, symmetric, not negative), so swap moves are "
        "approximate (with 'Guard' on, the default, those that would raise the energy are "
        "refused)");
}

// ---- The job -----------------------------------------------------------------------------

bool interruptPending() {
#if defined(HAVE_OCTAVE)
  return octave_interrupt_state > 0;
#elif defined(MEXHOST_STANDIN)
  return mexhostInterruptPending();
#else
  // MATLAB offers a MEX function no documented way to see Ctrl-C.
  return false;
#endif
}

struct ProgressState {
  bool verbose = false;
  std::chrono::steady_clock::time_point start;
  bool interrupted = false;
};

ProgressAnswer onProgress(const Progress& progress, void* context) {
  ProgressState& state = *static_cast<ProgressState*>(context);
  if (progress.sweepEnd && state.verbose) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
    mexPrintf("ebq_label: sweep %d, energy %.9g, %.3f s\n", progress.sweep,
              static_cast<double>(progress.energy), seconds);
  }
  if (interruptPending()) {
    state.interrupted = true;
    return ProgressAnswer::stop;
  }
  return ProgressAnswer::proceed;
}

// The weights of the grid form in the core's terms, over `values`: the H x
// W x K layers as singles, or one value per site for a scalar weight.
struct GridWeights {
  const CostValue* right = nullptr;
  const CostValue* down = nullptr;
  const CostValue* diagonal = nullptr;
  const CostValue* antiDiagonal = nullptr;
};

GridWeights gridWeightsOf(const Checked& c, const float* values) {
  GridWeights g;
  if (c.weights == WeightForm::unit || c.numSites == 0) return g;
  if (c.weights == WeightForm::scalar) {
    g.right = g.down = g.diagonal = g.antiDiagonal = values;
    return g;
  }
  const std::int64_t plane = c.height * c.width;
  g.right = values;         // Pairwise(i, j, 1): (i, j) -- (i+1, j), s -- s+1
  g.down = values + plane;  // Pairwise(i, j, 2): (i, j) -- (i, j+1), s -- s+H
  if (c.connectivity == 8) {
    g.diagonal = values + 2 * plane;  // Pairwise(i, j, 3): s -- s+H+1
    // Pairwise(i, j, 4) links s = i + j*H with (i+1, j-1) = s+1-H. The core
    // reads the weight of t -- t+H-1 at t, the smaller site: here t = s+1-H,
    // so the core's entry t is Pairwise's entry t+H-1. The core reads it
    // only where that pair exists (t from 1 to H*W-H-1), so only the
    // layer's entries H .. H*W-2 are read.
    g.antiDiagonal = values + 3 * plane + (c.height - 1);
  }
  return g;
}

// Converts the inputs, runs the core and writes the labels (1-based, as
// doubles) into `labelsArray`. Returns false with `failure` set when it
// fails (the caller then destroys labelsArray). Every buffer is freed on
// return.
bool runJob(const mxArray* prhs[], const Settings& settings, const Checked& c, mxArray* labelsArray,
            Result& result, Failure& failure) {
  const std::size_t n = static_cast<std::size_t>(c.numSites);
  const std::size_t labels = static_cast<std::size_t>(c.numLabels);
  // The core's labels live in the storage of the Labels result (4 of its 8
  // bytes per site) and are widened to doubles in place at the end.
  double* labelsOut = mxGetPr(labelsArray);
  LabelIndex* labeling = reinterpret_cast<LabelIndex*>(labelsOut);

  FloatBuffer unaryBuffer, weightBuffer, tableBuffer;
  const mxArray* unary = prhs[IN_UNARY];
  const mxArray* pairwise = prhs[IN_PAIRWISE];
  const mxArray* pairCostArray = prhs[IN_PAIR_COST];
  const char* noMemory = "Not enough memory for the inputs converted to single precision";

  Problem problem;
  problem.numSites = c.numSites;
  problem.numLabels = c.numLabels;
  const float* data = asSingles(mxGetClassID(unary), mxGetData(unary), n * labels, unaryBuffer);
  if (data == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
  if (c.graph)
    problem.data = DataCostView{data, static_cast<std::int64_t>(labels), 1};
  else
    problem.data = DataCostView{data, 1, static_cast<std::int64_t>(n)};

  const float* table = nullptr;
  if (c.pairForm == PairCostForm::table) {
    table = asSingles(mxGetClassID(pairCostArray), mxGetData(pairCostArray), labels * labels,
                      tableBuffer);
    if (table == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
  }
  problem.pairCost = pairCostOf(c, settings, table);

  GridPairs gridPairs;
  try {
    if (c.graph) {
      problem.neighborhood.form = NeighborhoodForm::pairs;
      PairListCsc& pairs = problem.neighborhood.pairs;
      pairs.columnStarts = mxGetJc(pairwise);
      pairs.rows = mxGetIr(pairwise);
      pairs.indexBits = static_cast<int>(8 * sizeof(mwIndex));
      if (mxGetClassID(pairwise) == mxDOUBLE_CLASS) {
        pairs.values = mxGetPr(pairwise);
        pairs.valueBits = 64;
      } else {  // logical
        const std::size_t stored = n == 0 ? 0 : static_cast<std::size_t>(mxGetJc(pairwise)[n]);
        const float* values = asSingles(mxLOGICAL_CLASS, mxGetData(pairwise), stored, weightBuffer);
        if (values == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
        pairs.values = values;
        pairs.valueBits = 32;
      }
    } else {
      const float* weightValues = nullptr;
      if (c.weights == WeightForm::scalar) {
        if (!weightBuffer.allocate(n)) return failure.set(kIdNoMemory, "%s", noMemory);
        std::fill(weightBuffer.get(), weightBuffer.get() + n, c.scalarWeight);
        weightValues = weightBuffer.get();
      } else if (c.weights == WeightForm::layers) {
        weightValues = asSingles(mxGetClassID(pairwise), mxGetData(pairwise),
                                 mxGetNumberOfElements(pairwise), weightBuffer);
        if (weightValues == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
      }
      const GridWeights g = gridWeightsOf(c, weightValues);
      // Width is the fast index: the column-major image's rows.
      const GridNeighborhood grid{static_cast<std::int32_t>(c.height),
                                  static_cast<std::int32_t>(c.width), g.right, g.down};
      if (c.connectivity == 8) {
        eightConnectedPairs(grid, g.diagonal, g.antiDiagonal, gridPairs);
        problem.neighborhood.form = NeighborhoodForm::pairs;
        problem.neighborhood.pairs = gridPairs.view();
      } else {
        problem.neighborhood.form = NeighborhoodForm::grid;
        problem.neighborhood.grid = grid;
      }
    }

    if (settings.init != nullptr) {
      for (std::size_t k = 0; k < n; ++k)
        labeling[k] = static_cast<LabelIndex>(elementAsDouble(settings.init, k)) - 1;
      problem.initialLabels = labeling;
    }

    ProgressState progress;
    progress.verbose = settings.verbose;
    progress.start = std::chrono::steady_clock::now();
    Options options;
    options.moves = settings.moves;
    options.maxSweeps = settings.maxSweeps;
    options.randomOrder = settings.randomOrder;
    options.hasSeed = settings.hasSeed;
    options.seed = settings.seed;
    options.guard = settings.guard;
    options.threads = settings.threads > 0 ? settings.threads : ebq::defaultThreads();
    options.refuseNaN = true;  // NaN inputs are refused: a NaN energy is an overflow
    options.progress = onProgress;
    options.progressContext = &progress;
    label(problem, options, labeling, result);
    if (progress.interrupted)
      return failure.set(
          kIdInterrupted,
          "Interrupted (Ctrl-C) after %d sweeps and %lld moves; no result is returned",
          result.sweeps, static_cast<long long>(result.moves));
  } catch (const RUVazizazer& error) {
    return failure.set(
        std::strncmp(error.message, "Not enough memory", 17) == 0 ? kIdNoMemory : kIdFailed, "%s",
        error.message);
  } catch (const std::bad_alloc&) {
    return failure.set(kIdNoMemory, "Not enough memory");
  } catch (...) {
    return failure.set(kIdFailed, "The labelling failed for an unknown reason");
  }

  // Widen in place, last site first: label k (bytes 4k..4k+3) is read before
  // double k (bytes 8k..8k+7) overwrites it, and every label above k has
  // been read already.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(labelsOut);
  for (std::size_t k = n; k-- > 0;) {
    LabelIndex value;
    std::memcpy(&value, bytes + k * sizeof(LabelIndex), sizeof value);
    const double widened = static_cast<double>(value) + 1.0;
    std::memcpy(bytes + k * sizeof(double), &widened, sizeof widened);
  }
  return true;
}

mxArray* doubleRow(const std::vector<EnergyValue>& values) {
  const mwSize dims[2] = {1, static_cast<mwSize>(values.size())};
  mxArray* array = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
  double* out = mxGetPr(array);
  for (std::size_t k = 0; k < values.size(); ++k) out[k] = static_cast<double>(values[k]);
  return array;
}

mxArray* infoStruct(const Result& result, const Settings& settings) {
  const char* fields[] = {"EnergyBefore", "EnergyPerSweep", "DataEnergy", "PairEnergy", "Sweeps",
                          "Moves",        "MovesRefused",   "Time",       "StopReason", "Seed"};
  mxArray* info =
      mxCreateStructMatrix(1, 1, static_cast<int>(sizeof fields / sizeof fields[0]), fields);
  mxSetField(info, 0, "EnergyBefore",
             mxCreateDoubleScalar(static_cast<double>(result.energyBefore)));
  mxSetField(info, 0, "EnergyPerSweep", doubleRow(result.energyPerSweep));
  mxSetField(info, 0, "DataEnergy", mxCreateDoubleScalar(static_cast<double>(result.dataEnergy)));
  mxSetField(info, 0, "PairEnergy", mxCreateDoubleScalar(static_cast<double>(result.pairEnergy)));
  mxSetField(info, 0, "Sweeps", mxCreateDoubleScalar(static_cast<double>(result.sweeps)));
  mxSetField(info, 0, "Moves", mxCreateDoubleScalar(static_cast<double>(result.moves)));
  mxSetField(info, 0, "MovesRefused",
             mxCreateDoubleScalar(static_cast<double>(result.movesRefused)));
  mxSetField(info, 0, "Time", mxCreateDoubleScalar(result.seconds));
  mxSetField(info, 0, "StopReason", mxCreateString(stopReasonName(result.stopReason)));
  // The seed as a uint64 scalar (a clock seed may not fit a double), or []
  // without a random order.
  const mwSize one[2] = {1, 1}, none[2] = {0, 0};
  mxArray* seed =
      mxCreateNumericArray(2, settings.randomOrder ? one : none, mxUINT64_CLASS, mxREAL);
  if (settings.randomOrder) std::memcpy(mxGetData(seed), &result.seed, sizeof result.seed);
  mxSetField(info, 0, "Seed", seed);
  return info;
}

}  // namespace

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Failure failure;
  Settings settings;
  Checked checked;

  // Check the arguments.
  if (!checkArguments(nlhs, nrhs, prhs, settings, checked, failure)) {
    mexErrMsgIdAndTxt(failure.id, "%s", failure.text);
    return;
  }
  giveWarnings(prhs[IN_PAIR_COST], checked, settings);

  // Do the job.
  const mwSize gridDims[2] = {static_cast<mwSize>(checked.height),
                              static_cast<mwSize>(checked.width)};
  const mwSize graphDims[2] = {static_cast<mwSize>(checked.numSites), 1};
  mxArray* labels =
      mxCreateNumericArray(2, checked.graph ? graphDims : gridDims, mxDOUBLE_CLASS, mxREAL);
  Result result;
  if (!runJob(prhs, settings, checked, labels, result, failure)) {
    mxDestroyArray(labels);
    result = Result();  // frees the per-sweep energies before the host error
    mexErrMsgIdAndTxt(failure.id, "%s", failure.text);
    return;
  }
  plhs[OUT_LABELS] = labels;
  if (nlhs > OUT_ENERGY)
    plhs[OUT_ENERGY] = mxCreateDoubleScalar(static_cast<double>(result.energy));
  if (nlhs > OUT_INFO) plhs[OUT_INFO] = infoStruct(result, settings);
}

}  // namespace label_command
}  // namespace ebq

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::label_command::run(nlhs, plhs, nrhs, prhs);
}

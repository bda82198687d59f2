// What the MEX drivers (Ebbrin, Quellin, ebq_label) share: the extent limit,
// message texts formatted into room of their own, the reader of arrays of
// any numeric class, the labels kept in the storage of the Labels result,
// the host's interrupt request, and the catch ladder that turns whatever the
// labelling core throws into the text of a host error.
//
// Host errors do not return (MATLAB's mexErrMsgTxt leaves the call without
// unwinding C++ frames), so a driver releases what it holds before it
// reports: the texts here need no freeing, and the catch ladder hands back a
// constant text instead of an exception in flight.
//
// "mex.h" is the header of the host the driver is compiled against (GNU
// Octave, MATLAB or the stand-in host of the tests); it also tells which one.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ebq/labeling.h"
#include "mex.h"

#if defined(HAVE_OCTAVE)
// Octave's interrupt flag (set when Ctrl-C arrives during a call).
#include "quit.h"
#endif

namespace ebq {
namespace mex {

// ---- The extent limit ----------------------------------------------------------

// Largest row count, column count, element count, site count and label count
// accepted: sizes are 32-bit signed numbers inside the engine.
constexpr std::uint64_t kMaxExtent = 2147483647;

inline bool withinExtent(std::uint64_t value) { return value <= kMaxExtent; }

// Rows, columns and elements of a 2-D view of `array` all within the limit.
// Rows and columns are tested first, so their product cannot overflow.
inline bool withinSizeLimits(const mxArray* array) {
  const std::uint64_t rows = mxGetM(array);
  const std::uint64_t cols = mxGetN(array);
  return withinExtent(rows) && withinExtent(cols) && withinExtent(rows * cols);
}

// ---- Message texts -----------------------------------------------------------------

// A message formatted into room of its own (longer texts are cut).
struct MessageText {
  char text[320] = {};

  // Replaces the text; returns it.
  const char* format(const char* pattern, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    va_list args;
    va_start(args, pattern);
    formatList(pattern, args);
    va_end(args);
    return text;
  }
  void formatList(const char* pattern, va_list args) {
    std::vsnprintf(text, sizeof text, pattern, args);
  }

  // Adds to the end of the text.
  void append(const char* pattern, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    const std::size_t used = std::strlen(text);
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text + used, sizeof text - used, pattern, args);
    va_end(args);
  }
};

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
inline bool finiteInSingle(double value) { return std::isfinite(static_cast<float>(value)); }

// "s" after a count that is not 1: "1 sweep", "2 sweeps", "0 sweeps".
inline const char* pluralEnding(long long count) { return count == 1 ? "" : "s"; }

// ---- Text arguments --------------------------------------------------------------------

// Case-insensitive comparison of a text with a name.
inline bool sameName(const char* text, const char* name) {
  for (; *text != '\0' && *name != '\0'; ++text, ++name)
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*name)))
      return false;
  return *text == '\0' && *name == '\0';
}

// A short text argument: a char row vector that fits `length` - 1 characters
// into `buffer`. False (with what fitted in `buffer`) for anything else.
inline bool shortText(const mxArray* array, char* buffer, mwSize length) {
  buffer[0] = '\0';
  if (!mxIsChar(array) || mxGetM(array) > 1) return false;
  return mxGetString(array, buffer, length) == 0;
}

// ---- Reading arrays of any numeric class -----------------------------------------------

inline bool isNumericClass(mxClassID id) {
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

inline bool isFloatingClass(mxClassID id) { return id == mxDOUBLE_CLASS || id == mxSINGLE_CLASS; }

// A full real array of a numeric or logical class: the forms every numeric
// input takes.
inline bool isFullNumeric(const mxArray* array) {
  return isNumericClass(mxGetClassID(array)) && !mxIsSparse(array) && !mxIsComplex(array);
}

// Calls f(typed pointer) with the values of a numeric or logical class `id`
// in their own C++ type.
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
inline double elementAsDouble(const mxArray* array, std::size_t k) {
  double value = 0.0;
  withTypedData(mxGetClassID(array), mxGetData(array),
                [&](const auto* values) { value = static_cast<double>(values[k]); });
  return value;
}

// The value of a full real numeric or logical 1-element array; false for
// any other array.
inline bool scalarValue(const mxArray* array, double& value) {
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
inline const float* asSingles(mxClassID id, const void* data, std::size_t count,
                              FloatBuffer& buffer) {
  if (id == mxSINGLE_CLASS) return static_cast<const float*>(data);
  if (!buffer.allocate(count)) return nullptr;
  float* out = buffer.get();
  withTypedData(id, data, [&](const auto* values) {
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<float>(values[k]);
  });
  return out;
}

// ---- Labels in the storage of the Labels result --------------------------------------

// The labels, as the core reads and writes them, live in the storage of the
// double Labels result (a double per site holds room for a 32-bit label),
// so a run needs no buffer of its own for them.
static_assert(sizeof(double) >= sizeof(LabelIndex), "a label fits where its double goes");

inline LabelIndex* labelsInPlaceOf(double* labelsResult) {
  return reinterpret_cast<LabelIndex*>(labelsResult);
}

// Turns the `count` labels of labelsInPlaceOf(labelsResult) into the doubles
// label + offset (offset 1 for 1-based labels). Last site first: label k
// (bytes 4k..4k+3) is read before double k (bytes 8k..8k+7) overwrites it,
// and every label above k has been read already.
inline void widenLabelsInPlace(double* labelsResult, std::size_t count, double offset) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(labelsResult);
  for (std::size_t k = count; k-- > 0;) {
    LabelIndex value;
    std::memcpy(&value, bytes + k * sizeof(LabelIndex), sizeof value);
    const double widened = static_cast<double>(value) + offset;
    std::memcpy(bytes + k * sizeof(double), &widened, sizeof widened);
  }
}

// ---- Ctrl-C ----------------------------------------------------------------------------

// Whether the user asked the host to interrupt the running call. Octave
// keeps a flag a plug-in can read; the stand-in host of the tests has one a
// test arms; MATLAB offers a MEX function no documented way to see Ctrl-C,
// so there a run goes on to its end.
inline bool interruptPending() {
#if defined(HAVE_OCTAVE)
  return octave_interrupt_state > 0;
#elif defined(MEXHOST_STANDIN)
  return mexhostInterruptPending();
#else
  return false;
#endif
}

// ---- The catch ladder ------------------------------------------------------------------

// Why an engine job did not end normally.
struct EngineFailure {
  bool outOfMemory = false;
  const char* message = nullptr;  // a constant text
};

// Runs job() and catches everything it throws: the engine's exception gives
// its message (out of memory as isOutOfMemory decides), std::bad_alloc
// kNotEnoughMemory (ebq/types.h), anything else (a cost function's own
// exception) `unknownFailure`. Returns true when job() returned normally;
// otherwise `failure` says why. Nothing escapes, so the only thing that can
// leave mexFunction is the host's own error, which the driver raises after
// this returns (job() itself must raise none).
template <class Job>
bool catchEngineFailure(Job&& job, const char* unknownFailure, EngineFailure& failure) noexcept {
  try {
    job();
    return true;
  } catch (const Error& error) {
    failure.outOfMemory = isOutOfMemory(error);
    failure.message = error.message;
  } catch (const std::bad_alloc&) {
    failure.outOfMemory = true;
    failure.message = kNotEnoughMemory;
  } catch (...) {
    failure.outOfMemory = false;
    failure.message = unknownFailure;
  }
  return false;
}

}  // namespace mex
}  // namespace ebq

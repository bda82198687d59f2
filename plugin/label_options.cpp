// ebq_label's options (see label_command.h): one row each, with its name,
// the kind and range of its value and where the value goes. A refusal's
// text is formed from the row, so a new option is one row (and the field of
// Settings it fills, whose initial value is its default).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "label_command.h"

namespace ebq {
namespace label_command {
namespace {

// An option's value once its row has accepted it.
struct OptionValue {
  double number = 0.0;  // flags, numbers and the number chosen, as given
  int choice = 0;       // the index of the text chosen
  std::uint64_t seed = 0;
  const mxArray* array = nullptr;  // an array taken as it is

  bool flag() const { return number != 0.0; }
  int level() const { return static_cast<int>(number); }
  // A whole number as a count; Inf and anything beyond 32 bits saturate.
  std::int32_t count() const {
    return number >= 2147483647.0 ? std::numeric_limits<std::int32_t>::max()
                                  : static_cast<std::int32_t>(number);
  }
  CostValue single() const { return static_cast<CostValue>(number); }
};

enum class OptionKind {
  flag,          // true or false: a logical or numeric scalar, not NaN, or 'on' / 'off'
  level,         // a whole number in [low, high], or a flag (true and 'on' are 1)
  textChoice,    // one of the texts, in any case
  numberChoice,  // one of the numbers
  wholeNumber,   // a whole number in [low, high]
  realNumber,    // a number in [low, high]
  seed,          // a whole number from 0 to 2^64 - 1, exact in the 64-bit classes
  array          // any array, checked with the problem
};

using Store = void (*)(const OptionValue& value, Settings& settings);

struct OptionRow {
  const char* name;
  OptionKind kind;
  // Numbers: the range, both ends included (the low end excluded where
  // lowExcluded), and what Inf means where it is accepted (null: Inf is
  // refused, and a real number must also be finite in single precision).
  double low;
  double high;
  bool lowExcluded;
  const char* infinity;
  // Whole numbers: what they count, named in the refusal (or null).
  const char* unit;
  // Choices: `choiceCount` texts or numbers.
  const char* const* texts;
  const double* numbers;
  int choiceCount;
  // Where the value goes.
  Store store;
  // Real numbers the run uses as doubles: any finite one is accepted where
  // `infinity` is null, not only those finite in single precision.
  bool inDouble = false;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr OptionRow flagOption(const char* name, Store store) {
  return {name, OptionKind::flag, 0, 0, false, nullptr, nullptr, nullptr, nullptr, 0, store};
}
constexpr OptionRow levelOption(const char* name, double high, Store store) {
  return {name, OptionKind::level, 0, high, false, nullptr, nullptr, nullptr, nullptr, 0, store};
}
template <int N>
constexpr OptionRow textOption(const char* name, const char* const (&texts)[N], Store store) {
  return {name, OptionKind::textChoice, 0, 0, false, nullptr, nullptr, texts, nullptr, N, store};
}
template <int N>
constexpr OptionRow numberOption(const char* name, const double (&numbers)[N], Store store) {
  return {name,    OptionKind::numberChoice, 0, 0, false, nullptr, nullptr, nullptr,
          numbers, N,                        store};
}
constexpr OptionRow wholeOption(const char* name, double low, double high, const char* unit,
                                const char* infinity, Store store) {
  return {name,    OptionKind::wholeNumber, low, high, false, infinity, unit, nullptr,
          nullptr, 0,                       store};
}
constexpr OptionRow realOption(const char* name, double low, double high, const char* infinity,
                               Store store, bool lowExcluded = false) {
  return {name,    OptionKind::realNumber, low, high, lowExcluded, infinity, nullptr, nullptr,
          nullptr, 0,                      store};
}
// A finite number, `low` or more, that the run uses as a double.
constexpr OptionRow doubleOption(const char* name, double low, Store store) {
  return {name,    OptionKind::realNumber, low,   kInf, false, nullptr, nullptr, nullptr,
          nullptr, 0,                      store, true};
}
constexpr OptionRow seedOption(const char* name, Store store) {
  return {name, OptionKind::seed, 0, 0, false, nullptr, nullptr, nullptr, nullptr, 0, store};
}
constexpr OptionRow arrayOption(const char* name, Store store) {
  return {name, OptionKind::array, 0, 0, false, nullptr, nullptr, nullptr, nullptr, 0, store};
}

constexpr const char* kMoveNames[] = {"expansion", "swap"};
constexpr MoveKind kMoveKinds[] = {MoveKind::expansion, MoveKind::swap};
constexpr double kConnectivities[] = {4, 8, 6, 26};
constexpr const char* kSolverNames[] = {"auto", "grid", "general"};
constexpr Solver kSolvers[] = {Solver::automatic, Solver::grid, Solver::general};

// In the order the refusal of an unknown name lists them.
constexpr OptionRow kOptions[] = {
    textOption("Moves", kMoveNames,
               [](const OptionValue& v, Settings& s) { s.moves = kMoveKinds[v.choice]; }),
    wholeOption("MaxSweeps", 0, kInf, "sweeps", "no limit",
                [](const OptionValue& v, Settings& s) { s.maxSweeps = v.count(); }),
    // A factor of the energy in double: a huge one is legal (it ends most
    // runs after their first sweep), as in ebq.label and the core.
    doubleOption("Tolerance", 0,
                 [](const OptionValue& v, Settings& s) { s.tolerance = v.number; }),
    realOption(
        "TimeLimit", 0, kInf, "no limit",
        [](const OptionValue& v, Settings& s) { s.timeLimit = v.number; }, true),
    arrayOption("Init", [](const OptionValue& v, Settings& s) { s.init = v.array; }),
    flagOption("RandomOrder", [](const OptionValue& v, Settings& s) { s.randomOrder = v.flag(); }),
    seedOption("Seed",
               [](const OptionValue& v, Settings& s) {
                 s.seed = v.seed;
                 s.hasSeed = true;
               }),
    levelOption("Verbose", 2, [](const OptionValue& v, Settings& s) { s.verbose = v.level(); }),
    numberOption("Connectivity", kConnectivities,
                 [](const OptionValue& v, Settings& s) {
                   s.connectivity = static_cast<int>(v.number);
                 }),
    flagOption("Guard", [](const OptionValue& v, Settings& s) { s.guard = v.flag(); }),
    wholeOption("Threads", 1, 1024, nullptr, nullptr,
                [](const OptionValue& v, Settings& s) { s.threads = v.count(); }),
    realOption("Scale", 0, kInf, nullptr,
               [](const OptionValue& v, Settings& s) {
                 s.scale = v.single();
                 s.scaleGiven = true;
               }),
    realOption("Truncation", 0, kInf, "no truncation",
               [](const OptionValue& v, Settings& s) {
                 s.truncation = v.single();
                 s.truncationGiven = true;
               }),
    textOption("Solver", kSolverNames,
               [](const OptionValue& v, Settings& s) { s.solver = kSolvers[v.choice]; }),
    arrayOption("LabelCost", [](const OptionValue& v, Settings& s) { s.labelCost = v.array; }),
    arrayOption("LabelSubsets",
                [](const OptionValue& v, Settings& s) { s.labelSubsets = v.array; }),
    arrayOption("LabelSubsetCost",
                [](const OptionValue& v, Settings& s) { s.labelSubsetCost = v.array; }),
};
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

// Between the k-th of `count` items of a list: "a, b or c".
const char* separator(int k, int count, const char* last) {
  return k == 0 ? "" : k == count - 1 ? last : ", ";
}

bool readSeed(const mxArray* value, std::uint64_t& seed) {
  if (!mex::isFullNumeric(value) || mxGetNumberOfElements(value) != 1) return false;
  const mxClassID id = mxGetClassID(value);
  if (id == mxUINT64_CLASS) {
    std::memcpy(&seed, mxGetData(value), sizeof seed);
    return true;
  }
  if (id == mxINT64_CLASS) {
    std::int64_t v;
    std::memcpy(&v, mxGetData(value), sizeof v);
    seed = static_cast<std::uint64_t>(v);
    return v >= 0;
  }
  const double v = mex::elementAsDouble(value, 0);
  if (!(v >= 0.0 && v < 18446744073709551616.0) || v != std::floor(v)) return false;
  seed = static_cast<std::uint64_t>(v);
  return true;
}

// Reads `value` as `row` asks; false when the row refuses it.
bool readValue(const OptionRow& row, const mxArray* value, OptionValue& out) {
  switch (row.kind) {
    case OptionKind::array:
      out.array = value;
      return true;
    case OptionKind::seed:
      return readSeed(value, out.seed);
    case OptionKind::flag:
    case OptionKind::level:
      if (mxIsChar(value)) {
        // The switch words of MATLAB's own options.
        char text[8];
        if (!mex::shortText(value, text, sizeof text)) return false;
        out.number = mex::sameName(text, "on") ? 1.0 : 0.0;
        return out.number != 0.0 || mex::sameName(text, "off");
      }
      break;
    case OptionKind::textChoice: {
      char text[16];
      if (!mex::shortText(value, text, sizeof text)) return false;
      for (int k = 0; k < row.choiceCount; ++k)
        if (mex::sameName(text, row.texts[k])) {
          out.choice = k;
          return true;
        }
      return false;
    }
    default:
      break;
  }
  double v;
  if (!mex::scalarValue(value, v)) return false;
  out.number = v;
  switch (row.kind) {
    case OptionKind::flag:
      return !std::isnan(v);
    case OptionKind::level:
      return v >= row.low && v <= row.high && v == std::floor(v);  // true is 1
    case OptionKind::numberChoice:
      return std::find(row.numbers, row.numbers + row.choiceCount, v) != row.numbers + row.choiceCount;
    case OptionKind::wholeNumber:
      return v >= row.low && v <= row.high &&
             (std::isinf(v) ? row.infinity != nullptr : v == std::floor(v));
    default:  // real number
      return (row.lowExcluded ? v > row.low : v >= row.low) && v <= row.high &&
             (row.infinity != nullptr ||
              (row.inDouble ? std::isfinite(v) : mex::finiteInSingle(v)));
  }
}

// "'Name' must be ...", from the row.
bool refuse(const OptionRow& row, Failure& failure) {
  failure.set(kIdBadInput, "'%s' must be ", row.name);
  mex::MessageText& text = failure.message;
  switch (row.kind) {
    case OptionKind::flag:
      text.append("true or false (a logical or numeric scalar, or 'on' or 'off')");
      break;
    case OptionKind::level:
      text.append("a whole number from %g to %g, true, false, 'on' or 'off'", row.low, row.high);
      break;
    case OptionKind::textChoice:
      for (int k = 0; k < row.choiceCount; ++k)
        text.append("%s'%s'", separator(k, row.choiceCount, " or "), row.texts[k]);
      break;
    case OptionKind::numberChoice:
      for (int k = 0; k < row.choiceCount; ++k)
        text.append("%s%g", separator(k, row.choiceCount, " or "), row.numbers[k]);
      break;
    case OptionKind::seed:
      text.append("a whole number from 0 to 2^64 - 1");
      break;
    default:  // numbers; an array is never refused here
      if (row.kind == OptionKind::wholeNumber)
        text.append(row.unit != nullptr ? "a whole number of %s" : "a whole number",
                    row.unit != nullptr ? row.unit : "");
      else
        text.append(row.infinity != nullptr ? "a number" : "a finite number");
      if (std::isinf(row.high))
        text.append(row.lowExcluded ? " greater than %g" : ", %g or more", row.low);
      else
        text.append(" from %g to %g", row.low, row.high);
      if (row.infinity != nullptr) text.append(" (Inf: %s)", row.infinity);
      break;
  }
  return false;
}

bool refuseUnknown(const char* name, Failure& failure) {
  failure.set(kIdBadInput, "Unknown option '%s'; the options are ", name);
  for (int k = 0; k < kOptionCount; ++k)
    failure.message.append("%s%s", separator(k, kOptionCount, " and "), kOptions[k].name);
  return false;
}

const OptionRow* findOption(const char* name) {
  for (const OptionRow& row : kOptions)
    if (mex::sameName(name, row.name)) return &row;
  return nullptr;
}

}  // namespace

bool readOptions(int nrhs, const mxArray* prhs[], Settings& settings, Failure& failure) {
  if ((nrhs - IN_FIRST_OPTION) % 2 != 0)
    return failure.set(kIdBadInput,
                       "Options come in Name, Value pairs; the last name has no value");
  for (int k = IN_FIRST_OPTION; k < nrhs; k += 2) {
    char name[32];
    if (!mex::shortText(prhs[k], name, sizeof name)) {
      if (!mxIsChar(prhs[k]))
        return failure.set(kIdBadInput, "Argument %d must be an option name (text), such as '%s'",
                           k + 1, kOptions[0].name);
      // A text too long for any name, or not a row: named by its start.
      name[sizeof name - 4] = '\0';
      std::strcat(name, "...");
    }
    const OptionRow* row = findOption(name);
    if (row == nullptr) return refuseUnknown(name, failure);
    OptionValue value;
    if (!readValue(*row, prhs[k + 1], value)) return refuse(*row, failure);
    row->store(value, settings);
  }
  return true;
}

}  // namespace label_command
}  // namespace ebq

// The parts of ebq_label and what passes between them:
//   label_options.cpp  the table of options and the reading of Name, Value pairs
//   label_checks.cpp   the checks of Unary, Pairwise, PairCost and Init
//   ebq_label.cpp      the entry point: check the arguments, warn, do the job
// matlab/ebq_label.m states the contract.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <limits>

#include "ebq/labeling.h"
#include "mex_support.h"

namespace ebq {
namespace label_command {

// Positions of the inputs and results, 0-based as mexFunction sees them.
enum InputPosition { IN_UNARY = 0, IN_PAIRWISE = 1, IN_PAIR_COST = 2, IN_FIRST_OPTION = 3 };
enum OutputPosition { OUT_LABELS = 0, OUT_ENERGY = 1, OUT_INFO = 2, OUT_COUNT = 3 };

// Identifiers of the errors ebq_label raises.
constexpr char kIdBadInput[] = "ebq_label:badInput";
constexpr char kIdNoMemory[] = "ebq_label:outOfMemory";
constexpr char kIdInterrupted[] = "ebq_label:interrupted";
constexpr char kIdFailed[] = "ebq_label:failed";

// The one failure of a call: an identifier and a text, formatted into room of
// its own so that nothing needs freeing after the host error.
struct Failure {
  const char* id = nullptr;
  mex::MessageText message;

  const char* text() const { return message.text; }

  // Always false, so that a check can `return failure.set(...)`.
  bool set(const char* failureId, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
  {
    id = failureId;
    va_list args;
    va_start(args, format);
    message.formatList(format, args);
    va_end(args);
    return false;
  }
};

// The options' values (label_options.cpp: what each option is and where it
// goes). Those that depend on the problem are checked with it.
struct Settings {
  MoveKind moves = MoveKind::expansion;
  std::int32_t maxSweeps = 100;
  double tolerance = 0.0;
  double timeLimit = 0.0;  // 0: none
  const mxArray* init = nullptr;
  bool randomOrder = false;
  bool hasSeed = false;
  std::uint64_t seed = 0;
  int verbose = 0;  // 0 silent, 1 a line per sweep, 2 also lines within sweeps
  int connectivity = 0;  // 0: not given
  bool guard = true;
  std::int32_t threads = 0;  // 0: ebq::defaultThreads()
  bool scaleGiven = false;
  bool truncationGiven = false;
  CostValue scale = 1.0f;
  CostValue truncation = std::numeric_limits<CostValue>::infinity();
  Solver solver = Solver::automatic;
  // Label costs, checked with the problem (label_checks.cpp).
  const mxArray* labelCost = nullptr;
  const mxArray* labelSubsets = nullptr;
  const mxArray* labelSubsetCost = nullptr;
};

// The Name, Value pairs after the positional inputs, prhs[IN_FIRST_OPTION]
// onwards, into `settings`. False with `failure` set at the first refusal.
bool readOptions(int nrhs, const mxArray* prhs[], Settings& settings, Failure& failure);

// How Pairwise gives the weights.
enum class WeightForm { unit, scalar, layers, sparse };

// The problem as the checks found it.
struct Checked {
  bool graph = false;       // sparse Pairwise: L x N Unary
  bool volume = false;      // a 4-D Unary: height x width x depth x numLabels
  std::int64_t height = 0;  // grid: Unary is height x width x numLabels
  std::int64_t width = 0;
  std::int64_t depth = 1;
  SiteIndex numSites = 0;
  LabelIndex numLabels = 0;
  int connectivity = 4;  // 4 or 8 for an image, 6 or 26 for a volume
  WeightForm weights = WeightForm::unit;
  CostValue scalarWeight = 1.0f;
  PairCostForm pairForm = PairCostForm::table;
  // What deserves a warning.
  bool negativeWeights = false;
  bool onlyAboveDiagonal = false;
  bool unaryIsMatrix = false;      // a 2-D Unary with a grid Pairwise: one label
  bool truncationIgnored = false;  // 'potts' with a Truncation of 1 or more
  bool tableDiagonalNotZero = false;
  // Label costs: 'LabelCost' with one value for every label, and the
  // number of 'LabelSubsets' columns.
  bool labelCostScalar = false;
  std::int64_t labelSubsetCount = 0;
  bool positiveLabelCosts = false;  // some label or subset cost above 0
};

// Every check, in a fixed order: counts, options, Unary (its form chosen by
// Pairwise), Pairwise, PairCost, then what the options ask of the problem.
// Allocates nothing. False with `failure` set at the first refusal.
bool checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Settings& settings, Checked& c,
                    Failure& failure);

}  // namespace label_command
}  // namespace ebq

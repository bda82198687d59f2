// ebq_label: the general labelling command for Octave and MATLAB.
//   [Labels, Energy, Info] = ebq_label(Unary, Pairwise, PairCost, Name, Value, ...)
//
// The entry point checks the arguments (checkArguments: label_options.cpp,
// label_checks.cpp), warns about what is legal but almost surely a mistake,
// then does the job (runJob): it turns the caller's arrays into views of the
// labelling core, reading single-precision arrays in place and converting
// other classes to single once, calls ebq::label and fills the results.
// matlab/ebq_label.m states the contract.
//
// Host errors do not return (MATLAB's mexErrMsgIdAndTxt leaves the call
// without unwinding C++ frames), so every path first releases what it
// allocated and only then reports: the checks allocate nothing, warnings are
// given while nothing is held, and runJob returns its failure text after its
// buffers are gone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "label_command.h"

namespace ebq {
namespace label_command {
namespace {

using mex::FloatBuffer;
using mex::asSingles;
using mex::elementAsDouble;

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

bool interruptPendingFor(void*) { return mex::interruptPending(); }

// Gives each warning the inputs deserve, once. Holds nothing while a warning
// is given (a host may turn a warning into an error). False, with `failure`
// set, when Ctrl-C ends the pair-cost test.
bool giveWarnings(const mxArray* pairCostArray, const Checked& c, const Settings& settings,
                  Failure& failure) {
  if (c.unaryIsMatrix)
    mexWarnMsgIdAndTxt(
        "ebq_label:oneLabel",
        "Unary is a %lld x %lld matrix, read as an image with one label (every pixel gets label "
        "1); for L labels pass an H x W x L array, for a general graph an L x N Unary with a "
        "sparse N x N Pairwise",
        static_cast<long long>(c.height), static_cast<long long>(c.width));
  if (c.truncationIgnored)
    mexWarnMsgIdAndTxt("ebq_label:truncationIgnored", "%s",
                       "'Truncation' has no effect with 'potts' (its costs are 0 and 'Scale', so a "
                       "truncation of 1 or more truncates nothing)");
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
  if (c.numLabels < 2) return true;
  // The families are decided in closed form; a table's semi-metric test
  // takes time L^2, its metric test (for expansion moves only) L^3 within a
  // budget that keeps it a small part of the run.
  PairCostProperties properties;
  PropertyTest test;
  test.metric = settings.moves == MoveKind::expansion;
  test.tripleBudget = metricTestBudget(c.numSites, c.numLabels);
  test.cancel = interruptPendingFor;
  {
    FloatBuffer converted;
    const float* table = nullptr;
    if (c.pairForm == PairCostForm::table) {
      const std::size_t count =
          static_cast<std::size_t>(c.numLabels) * static_cast<std::size_t>(c.numLabels);
      table = asSingles(mxGetClassID(pairCostArray), mxGetData(pairCostArray), count, converted);
      if (table == nullptr) return true;  // no memory for the test: no warning
    }
    properties = pairCostProperties(pairCostOf(c, settings, table), c.numLabels, test);
  }
  if (properties.cancelled)
    return failure.set(kIdInterrupted,
                       "Interrupted (Ctrl-C) while testing PairCost; no result is returned");
  if (settings.moves == MoveKind::expansion && !properties.metric)
    mexWarnMsgIdAndTxt(
        "ebq_label:notMetric", "%s",
        "PairCost is not a metric, so expansion moves are approximate (with 'Guard' "
        "on, the default, those that would raise the energy are refused); swap moves need only a "
        "semi-metric");
  if (settings.moves == MoveKind::expansion && properties.metricSampled)
    mexWarnMsgIdAndTxt(
        "ebq_label:metricSampled",
        "PairCost has too many labels for a full metric test: %lld of its label triples met the "
        "triangle inequality, the others were not tested, so expansion moves may be approximate "
        "(swap moves need only a semi-metric, which was tested in full)",
        static_cast<long long>(properties.triplesVisited));
  if (settings.moves == MoveKind::swap && !properties.semiMetric)
    mexWarnMsgIdAndTxt(
        "ebq_label:notSemiMetric", "%s",
        "PairCost is not a semi-metric (zero diagonal, symmetric, not negative), so swap moves are "
        "approximate (with 'Guard' on, the default, those that would raise the energy are "
        "refused)");
  return true;
}

// ---- The job -----------------------------------------------------------------------------

struct ProgressState {
  int verbose = 0;
  // Moves of a sweep: every label's expansion; at most every pair's swap
  // (those of two labels no site holds are skipped).
  std::int64_t movesPerSweep = 0;
  bool movesPerSweepExact = true;
  double printedAt = -1.0;         // seconds of the last line, < 0 before the first
  bool interrupted = false;
};

// Seconds between the lines of 'Verbose', 2 within a sweep: a 4-label run
// makes thousands of moves a second, a 256-label one may take a minute for
// a sweep.
constexpr double kSecondsBetweenMoveLines = 2.0;

// Prints a line per sweep when asked to and, at 'Verbose', 2, a line within
// a sweep after the run's first move and then every few seconds; stops the
// run at Ctrl-C.
ProgressAnswer onProgress(const Progress& progress, void* context) {
  ProgressState& state = *static_cast<ProgressState*>(context);
  if (progress.sweepEnd && state.verbose >= 1) {
    mexPrintf("ebq_label: sweep %d, energy %.17g, %.3f s\n", progress.sweep, progress.energy,
              progress.seconds);
    state.printedAt = progress.seconds;
  } else if (!progress.sweepEnd && state.verbose >= 2 &&
             (state.printedAt < 0.0 ||
              progress.seconds - state.printedAt >= kSecondsBetweenMoveLines)) {
    mexPrintf(
        "ebq_label: sweep %d, move %lld of %s%lld, energy not known within a sweep (%.17g at its "
        "start), %.3f s\n",
        progress.sweep, static_cast<long long>(progress.movesInSweep),
        state.movesPerSweepExact ? "" : "at most ", static_cast<long long>(state.movesPerSweep),
        progress.sweepStartEnergy, progress.seconds);
    state.printedAt = progress.seconds;
  }
  if (mex::interruptPending()) {
    state.interrupted = true;
    return ProgressAnswer::stop;
  }
  return ProgressAnswer::proceed;
}

// Ctrl-C during a move (asked by its max-flow search), so that a move over
// millions of sites does not delay the answer.
bool interruptedWithinMove(void* context) {
  if (!mex::interruptPending()) return false;
  static_cast<ProgressState*>(context)->interrupted = true;
  return true;
}

// The weights of the 4-connected image grid form in the core's terms, over
// `values`: the H x W x 2 layers as singles, or one value per site for a
// scalar weight.
struct GridWeights {
  const CostValue* right = nullptr;
  const CostValue* down = nullptr;
};

GridWeights gridWeightsOf(const Checked& c, const float* values) {
  GridWeights g;
  if (c.weights == WeightForm::unit || c.numSites == 0) return g;
  if (c.weights == WeightForm::scalar) {
    g.right = g.down = values;
    return g;
  }
  g.right = values;                             // Pairwise(i, j, 1): (i, j) -- (i+1, j), s -- s+1
  g.down = values + c.height * c.width;  // Pairwise(i, j, 2): (i, j) -- (i, j+1), s -- s+H
  return g;
}

// What the problem's views point into, besides the caller's arrays.
struct ConvertedInputs {
  FloatBuffer unary, weights, table;
  // The label costs in single precision, the subsets as lists of labels.
  std::vector<CostValue> labelCosts, subsetCosts;
  std::vector<std::int64_t> subsetStarts;
  std::vector<LabelIndex> subsetLabels;
};

// 'LabelCost', 'LabelSubsets' and 'LabelSubsetCost' (checked) in the core's
// terms. Throws std::bad_alloc when memory runs out.
void describeLabelCosts(const Settings& settings, const Checked& c, ConvertedInputs& converted,
                        LabelCosts& costs) {
  const std::size_t labels = static_cast<std::size_t>(c.numLabels);
  const mxArray* perLabel = settings.labelCost;
  if (perLabel != nullptr && mxGetNumberOfElements(perLabel) > 0) {
    converted.labelCosts.resize(labels);
    for (std::size_t l = 0; l < labels; ++l)
      converted.labelCosts[l] =
          static_cast<CostValue>(elementAsDouble(perLabel, c.labelCostScalar ? 0 : l));
    costs.perLabel = converted.labelCosts.data();
  }
  if (c.labelSubsetCount == 0) return;
  const std::size_t k = static_cast<std::size_t>(c.labelSubsetCount);
  converted.subsetStarts.assign(1, 0);
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t l = 0; l < labels; ++l)
      if (elementAsDouble(settings.labelSubsets, l + j * labels) != 0.0)
        converted.subsetLabels.push_back(static_cast<LabelIndex>(l));
    converted.subsetStarts.push_back(static_cast<std::int64_t>(converted.subsetLabels.size()));
    converted.subsetCosts.push_back(
        static_cast<CostValue>(elementAsDouble(settings.labelSubsetCost, j)));
  }
  costs.subsetCount = static_cast<std::int32_t>(k);
  costs.subsetStarts = converted.subsetStarts.data();
  costs.subsetLabels = converted.subsetLabels.data();
  costs.subsetCosts = converted.subsetCosts.data();
}

// The core's view of the checked inputs, converting to single precision
// what is not single already, and the start labels (1-based 'Init') as
// 0-based labels in `labeling`. False with `failure` set when memory runs
// out; throws what describeLabelCosts throws.
bool describeProblem(const mxArray* prhs[], const Settings& settings, const Checked& c,
                     LabelIndex* labeling, ConvertedInputs& converted, Problem& problem,
                     Failure& failure) {
  const std::size_t n = static_cast<std::size_t>(c.numSites);
  const std::size_t labels = static_cast<std::size_t>(c.numLabels);
  const mxArray* unary = prhs[IN_UNARY];
  const mxArray* pairwise = prhs[IN_PAIRWISE];
  const mxArray* pairCostArray = prhs[IN_PAIR_COST];
  const char* noMemory = "Not enough memory for the inputs converted to single precision";

  problem.numSites = c.numSites;
  problem.numLabels = c.numLabels;
  const float* data =
      asSingles(mxGetClassID(unary), mxGetData(unary), n * labels, converted.unary);
  if (data == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
  if (c.graph)
    problem.data = DataCostView{data, static_cast<std::int64_t>(labels), 1};
  else
    problem.data = DataCostView{data, 1, static_cast<std::int64_t>(n)};

  const float* table = nullptr;
  if (c.pairForm == PairCostForm::table) {
    table = asSingles(mxGetClassID(pairCostArray), mxGetData(pairCostArray), labels * labels,
                      converted.table);
    if (table == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
  }
  problem.pairCost = pairCostOf(c, settings, table);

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
      const float* values =
          asSingles(mxLOGICAL_CLASS, mxGetData(pairwise), stored, converted.weights);
      if (values == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
      pairs.values = values;
      pairs.valueBits = 32;
    }
  } else if (c.volume || c.connectivity == 8) {
    // A volume or an 8-connected image (one plane deep). Width is the fast
    // index (the column-major array's rows); the layers are read in place:
    // entry (s, l) of the H x W x D x K array at s + l * H*W*D, each stored
    // at the pair's first site (the anti-diagonal (i, j) -- (i+1, j-1) too).
    problem.neighborhood.form = NeighborhoodForm::grid;
    GridNeighborhood& grid = problem.neighborhood.grid;
    grid.width = static_cast<std::int32_t>(c.height);
    grid.height = static_cast<std::int32_t>(c.width);
    grid.depth = static_cast<std::int32_t>(c.depth);
    grid.connectivity = c.connectivity;
    if (c.weights == WeightForm::scalar) grid.weight = c.scalarWeight;
    if (c.weights == WeightForm::layers) {
      const float* layers = asSingles(mxGetClassID(pairwise), mxGetData(pairwise),
                                      mxGetNumberOfElements(pairwise), converted.weights);
      if (layers == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
      grid.layers = StridedView{layers, 1, static_cast<std::int64_t>(n)};
    }
  } else {
    const float* weightValues = nullptr;
    if (c.weights == WeightForm::scalar) {
      if (!converted.weights.allocate(n)) return failure.set(kIdNoMemory, "%s", noMemory);
      std::fill(converted.weights.get(), converted.weights.get() + n, c.scalarWeight);
      weightValues = converted.weights.get();
    } else if (c.weights == WeightForm::layers) {
      weightValues = asSingles(mxGetClassID(pairwise), mxGetData(pairwise),
                               mxGetNumberOfElements(pairwise), converted.weights);
      if (weightValues == nullptr) return failure.set(kIdNoMemory, "%s", noMemory);
    }
    const GridWeights g = gridWeightsOf(c, weightValues);
    // Width is the fast index: the column-major image's rows.
    problem.neighborhood.form = NeighborhoodForm::grid;
    problem.neighborhood.grid = GridNeighborhood{static_cast<std::int32_t>(c.height),
                                                 static_cast<std::int32_t>(c.width), g.right, g.down};
  }

  describeLabelCosts(settings, c, converted, problem.labelCosts);

  if (settings.init != nullptr) {
    for (std::size_t k = 0; k < n; ++k)
      labeling[k] = static_cast<LabelIndex>(elementAsDouble(settings.init, k)) - 1;
    problem.initialLabels = labeling;
  }
  return true;
}

// Converts the inputs, runs the core and writes the labels (1-based, as
// doubles) into `labelsArray`. Returns false with `failure` set when it
// fails (the caller then destroys labelsArray). Every buffer is freed on
// return.
bool runJob(const mxArray* prhs[], const Settings& settings, const Checked& c, mxArray* labelsArray,
            Result& result, Failure& failure) {
  double* labelsOut = mxGetPr(labelsArray);
  LabelIndex* labeling = mex::labelsInPlaceOf(labelsOut);

  ProgressState progress;
  progress.verbose = settings.verbose;
  const std::int64_t labels = c.numLabels;
  progress.movesPerSweepExact = settings.moves == MoveKind::expansion;
  progress.movesPerSweep = progress.movesPerSweepExact ? labels : labels * (labels - 1) / 2;
  Options options;
  options.moves = settings.moves;
  options.maxSweeps = settings.maxSweeps;
  options.tolerance = settings.tolerance;
  options.timeLimit = settings.timeLimit;
  options.randomOrder = settings.randomOrder;
  options.hasSeed = settings.hasSeed;
  options.seed = settings.seed;
  options.guard = settings.guard;
  options.threads = settings.threads > 0 ? settings.threads : ebq::defaultThreads();
  options.threadsBySize = settings.threads == 0;
  options.refuseNaN = true;  // NaN inputs are refused: a NaN energy is an overflow
  options.progress = onProgress;
  options.progressContext = &progress;
  options.cancel = interruptedWithinMove;
  options.cancelContext = &progress;
  options.solver = settings.solver;

  ConvertedInputs converted;
  bool ran = false;
  mex::EngineFailure engineFailure;
  const bool done = mex::catchEngineFailure(
      [&] {
        Problem problem;
        if (!describeProblem(prhs, settings, c, labeling, converted, problem, failure)) return;
        label(problem, options, labeling, result);
        ran = true;
      },
      "The labelling failed for an unknown reason", engineFailure);
  if (!done)
    return failure.set(engineFailure.outOfMemory ? kIdNoMemory : kIdFailed, "%s",
                       engineFailure.message);
  if (!ran) return false;  // describeProblem said why
  if (progress.interrupted)
    return failure.set(kIdInterrupted,
                       "Interrupted (Ctrl-C) after %d sweep%s and %lld move%s; no result is "
                       "returned",
                       result.sweeps, mex::pluralEnding(result.sweeps),
                       static_cast<long long>(result.moves), mex::pluralEnding(result.moves));
  mex::widenLabelsInPlace(labelsOut, static_cast<std::size_t>(c.numSites), 1.0);
  return true;
}

mxArray* doubleRow(const std::vector<double>& values) {
  const mwSize dims[2] = {1, static_cast<mwSize>(values.size())};
  mxArray* array = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
  std::copy(values.begin(), values.end(), mxGetPr(array));
  return array;
}

mxArray* infoStruct(const Result& result, const Settings& settings) {
  const char* fields[] = {"EnergyBefore", "EnergyPerSweep", "DataEnergy", "PairEnergy",
                          "LabelEnergy",  "LabelsUsed",     "Sweeps",     "Moves",
                          "MovesRefused", "Time",           "StopReason", "Seed",
                          "Solver"};
  mxArray* info =
      mxCreateStructMatrix(1, 1, static_cast<int>(sizeof fields / sizeof fields[0]), fields);
  mxSetField(info, 0, "EnergyBefore",
             mxCreateDoubleScalar(result.energyBefore));
  mxSetField(info, 0, "EnergyPerSweep", doubleRow(result.energyPerSweep));
  mxSetField(info, 0, "DataEnergy", mxCreateDoubleScalar(result.dataEnergy));
  mxSetField(info, 0, "PairEnergy", mxCreateDoubleScalar(result.pairEnergy));
  mxSetField(info, 0, "LabelEnergy", mxCreateDoubleScalar(result.labelEnergy));
  // 1-based, ascending, as a row.
  const mwSize usedDims[2] = {1, static_cast<mwSize>(result.labelsUsed.size())};
  mxArray* used = mxCreateNumericArray(2, usedDims, mxDOUBLE_CLASS, mxREAL);
  for (std::size_t k = 0; k < result.labelsUsed.size(); ++k)
    mxGetPr(used)[k] = static_cast<double>(result.labelsUsed[k]) + 1.0;
  mxSetField(info, 0, "LabelsUsed", used);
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
  mxSetField(info, 0, "Solver", mxCreateString(solverName(result.solver)));
  return info;
}

}  // namespace

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Failure failure;
  Settings settings;
  Checked checked;

  // Check the arguments.
  if (!checkArguments(nlhs, nrhs, prhs, settings, checked, failure)) {
    mexErrMsgIdAndTxt(failure.id, "%s", failure.text());
    return;
  }
  if (!giveWarnings(prhs[IN_PAIR_COST], checked, settings, failure)) {
    mexErrMsgIdAndTxt(failure.id, "%s", failure.text());
    return;
  }

  // Do the job.
  const mwSize gridDims[3] = {static_cast<mwSize>(checked.height),
                              static_cast<mwSize>(checked.width),
                              static_cast<mwSize>(checked.depth)};
  const mwSize graphDims[2] = {static_cast<mwSize>(checked.numSites), 1};
  mxArray* labels = mxCreateNumericArray(
      checked.volume ? 3 : 2, checked.graph ? graphDims : gridDims, mxDOUBLE_CLASS, mxREAL);
  Result result;
  if (!runJob(prhs, settings, checked, labels, result, failure)) {
    mxDestroyArray(labels);
    result = Result();  // frees the per-sweep energies before the host error
    mexErrMsgIdAndTxt(failure.id, "%s", failure.text());
    return;
  }
  plhs[OUT_LABELS] = labels;
  if (nlhs > OUT_ENERGY)
    plhs[OUT_ENERGY] = mxCreateDoubleScalar(result.energy);
  if (nlhs > OUT_INFO) plhs[OUT_INFO] = infoStruct(result, settings);
}

}  // namespace label_command
}  // namespace ebq

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::label_command::run(nlhs, plhs, nrhs, prhs);
}

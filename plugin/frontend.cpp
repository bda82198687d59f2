// The shared front-end of Ebbrin and Quellin (see frontend.h).
#include "frontend.h"

#include <cstddef>

#include "mex_support.h"

namespace ebq {
namespace plugin {
namespace {

using mex::MessageText;
using mex::withinSizeLimits;

// What the checks established, for the job that follows them.
struct CheckedArguments {
  bool expansion = false;  // expansion moves, else swap moves
  LabelIndex numLabels = 0;
  SiteIndex numSites = 0;
};

bool isSingleMatrix(const mxArray* array) {
  return mxGetNumberOfDimensions(array) == 2 && mxGetClassID(array) == mxSINGLE_CLASS;
}

bool isEmpty(const mxArray* array) { return mxGetM(array) == 0 || mxGetN(array) == 0; }

std::size_t elementCount(const mxArray* array) { return mxGetM(array) * mxGetN(array); }

// The checks, in their fixed order; returns the first refusal's text, or
// null when the arguments describe a problem (then filled into `problem`).
// Nothing is read that a check before it has not shown to exist.
// python/ebq/_plugins.py repeats these checks, in this order and with these texts: change both.
const char* checkArguments(const PluginDescription& plugin, int nlhs, int nrhs,
                           const mxArray* prhs[], CheckedArguments& problem, MessageText& refusal) {
  const int required = plugin.requiredInputs;
  if (nrhs != required && nrhs != required + 1) return plugin.inputCountMessage;

  // The move kind is read before any other input is looked at. An empty,
  // sparse or non-double flag has no first value to read.
  if (nrhs == required + 1) {
    const mxArray* flag = prhs[required];
    if (mxGetClassID(flag) != mxDOUBLE_CLASS || mxIsSparse(flag) || isEmpty(flag))
      return "ExpansionFlag must be a non-empty full array of class DOUBLE";
    problem.expansion = mxGetPr(flag)[0] > 0.0;
  }

  if (nlhs > OUT_COUNT) return "At most three outputs are allowed.";

  const mxArray* labelsIn = prhs[IN_CLASS];
  const mxArray* unary = prhs[IN_UNARY];
  const mxArray* pairwise = prhs[IN_PAIRWISE];
  const mxArray* labelcost = prhs[IN_LABELCOST];
  const mxArray* guide = prhs[IN_GUIDED_IMAGE];
  const mxArray* const* channels = prhs + IN_CHANNEL1;

  if (mxGetClassID(labelsIn) != mxDOUBLE_CLASS) return "Class must be a vector of class DOUBLE";
  // A sparse Class holds only its non-zero values.
  if (mxIsSparse(labelsIn)) return "Class must be a full vector, not a sparse one";
  if (mxGetM(labelsIn) != 1 && mxGetN(labelsIn) != 1) return "Class must be a vector";
  if (!isSingleMatrix(unary)) return "Unary term must be a matrix of class SINGLE";
  if (mxGetClassID(labelcost) != mxSINGLE_CLASS)
    return "Labelcost term must be a matrix of class SINGLE";
  if (!isSingleMatrix(guide)) return "Guided image must be a matrix of class SINGLE";
  for (int c = 0; c < plugin.channelCount; ++c)
    if (!isSingleMatrix(channels[c])) return "Guided image must be a matrix of class SINGLE";

  if (!withinSizeLimits(labelsIn))
    return "Class must have at most 2147483647 rows, columns and elements";
  if (!withinSizeLimits(unary))
    return "Unary term must have at most 2147483647 rows, columns and elements";
  if (!withinSizeLimits(labelcost))
    return "Labelcost must have at most 2147483647 rows, columns and elements";
  if (!withinSizeLimits(guide))
    return "Guided image must have at most 2147483647 rows, columns and elements";
  for (int c = 0; c < plugin.channelCount; ++c)
    if (!withinSizeLimits(channels[c]))
      return "Channel images must have at most 2147483647 rows, columns and elements";

  problem.numLabels = static_cast<LabelIndex>(mxGetM(unary));
  problem.numSites = static_cast<SiteIndex>(mxGetN(unary));
  const std::size_t numSites = static_cast<std::size_t>(problem.numSites);

  if (elementCount(guide) != numSites)
    return "Size of the guided image must match the number of pixels";
  // The pair cost reads one value per site from every channel.
  for (int c = 0; c < plugin.channelCount; ++c)
    if (elementCount(channels[c]) != numSites)
      return "Size of every channel image must match the number of pixels";
  if (mxGetM(labelsIn) != numSites && mxGetN(labelsIn) != numSites)
    return "Class size does not match cols in Unary term.";
  if (mxGetM(labelcost) != mxGetN(labelcost) ||
      mxGetM(labelcost) != static_cast<std::size_t>(problem.numLabels))
    return "Labelcost is not symmetric or does not match rows in Unary term.";
  if (mxGetM(pairwise) != numSites || mxGetN(pairwise) != numSites)
    return "Pairwise is not symmetric or does not match cols in Unary term.";
  // Pairwise is read as compressed columns of doubles.
  if (!mxIsSparse(pairwise) || mxGetClassID(pairwise) != mxDOUBLE_CLASS)
    return "Pairwise must be a sparse matrix of class DOUBLE";

  // Every Class value that will be used must name a label after truncation
  // toward zero: there is at least one label and the value lies in
  // (-1, numLabels), which also rules out NaN and makes the conversion to a
  // 32-bit integer exact. (Without labels, a value such as -0.5 would still
  // lie in (-1, 0) and truncate to a label 0 that does not exist.) A single site uses only
  // the first value, so a longer vector is fine there but an empty one is not.
  if (problem.numSites == 1 && isEmpty(labelsIn)) return "Class must not be empty";
  const double* classValues = problem.numSites == 0 ? nullptr : mxGetPr(labelsIn);
  const SiteIndex used = problem.numSites == 1 ? 1 : problem.numSites;
  for (SiteIndex i = 0; i < used; ++i) {
    const double value = classValues[i];
    if (problem.numLabels == 0 ||
        !(value > -1.0 && value < static_cast<double>(problem.numLabels))) {
      if (problem.numLabels == 0)
        return "Class values must be label numbers, but Unary term has no rows: there is no label";
      return refusal.format("Class values must be label numbers from 0 to %lld",
                            static_cast<long long>(problem.numLabels) - 1);
    }
  }
  return nullptr;
}

// Numbers the results of one call are written to.
struct Results {
  double* labels;
  double* energyBefore;
  double* energyAfter;
};

// The result arrays, created in their fixed order and handed to the slots
// the caller provides (Labels always, as a host always offers one slot).
Results createResults(int nlhs, mxArray* plhs[], SiteIndex numSites) {
  const mwSize one = 1;
  const mwSize sites = static_cast<mwSize>(numSites);
  mxArray* energyBefore = mxCreateNumericArray(1, &one, mxDOUBLE_CLASS, mxREAL);
  mxArray* energyAfter = mxCreateNumericArray(1, &one, mxDOUBLE_CLASS, mxREAL);
  mxArray* labels = mxCreateNumericArray(1, &sites, mxDOUBLE_CLASS, mxREAL);
  plhs[OUT_LABELS] = labels;
  if (nlhs > OUT_ENERGY_BEFORE) plhs[OUT_ENERGY_BEFORE] = energyBefore;
  if (nlhs > OUT_ENERGY_AFTER) plhs[OUT_ENERGY_AFTER] = energyAfter;
  return Results{mxGetPr(labels), mxGetPr(energyBefore), mxGetPr(energyAfter)};
}

// One site: the label of smallest data cost, the initial label winning ties.
void solveSingleSite(const double* classValues, const float* costs, LabelIndex numLabels,
                     const Results& results) {
  const SingleSiteAnswer answer =
      singleSiteAnswer(costs, 1, numLabels, static_cast<LabelIndex>(classValues[0]));
  *results.energyBefore = static_cast<double>(answer.energyBefore);
  results.labels[0] = static_cast<double>(answer.label);
  *results.energyAfter = static_cast<double>(answer.energy);
}

// The caller's arrays as the multi-site run reads them.
struct RunInputs {
  const double* classValues;
  const CostValue* unary;
  const mwIndex* pairRows;
  const mwIndex* pairColumnStarts;
  const double* pairWeights;
  const float* guide;
  const float* channels[3];
};

// Where the host lets a plug-in see Ctrl-C (Octave), the run stops after the
// move during which it came, and the call ends with this error instead of
// its results.
constexpr char kInterrupted[] = "Interrupted (Ctrl-C); no result is returned.";

ProgressAnswer stopAtInterrupt(const Progress&, void* interrupted) {
  if (!mex::interruptPending()) return ProgressAnswer::proceed;
  *static_cast<bool*>(interrupted) = true;
  return ProgressAnswer::stop;
}

// The optimisation itself, one call of the labelling core: the general graph
// of the entries below the diagonal of Pairwise, Unary read in place, the
// plug-in's guided pair cost, Class as the start, at most 10 sweeps, no
// guard, energies in single precision, stopped by Ctrl-C. Returns null on
// success, else the text of the failure with the identifier of its kind in
// `failureId`; everything is released on every path before this returns.
// Nothing in here raises a host error, so the catch ladder can only see
// failures of the engine.
const char* runOptimizer(const PluginDescription& plugin, const CheckedArguments& checked,
                         const RunInputs& in, const Results& results, const char*& failureId) {
  static_assert(sizeof(mwIndex) == 8 || sizeof(mwIndex) == 4, "sparse indices of 32 or 64 bits");
  const SiteIndex numSites = checked.numSites;
  LabelIndex* labels = mex::labelsInPlaceOf(results.labels);
  for (SiteIndex i = 0; i < numSites; ++i) labels[i] = static_cast<LabelIndex>(in.classValues[i]);

  ebq::Problem problem;
  problem.numSites = numSites;
  problem.numLabels = checked.numLabels;
  problem.data = DataCostView{in.unary, checked.numLabels, 1};
  problem.neighborhood.form = NeighborhoodForm::pairs;
  problem.neighborhood.pairs = PairListCsc{in.pairColumnStarts, in.pairRows, in.pairWeights,
                                           static_cast<int>(8 * sizeof(mwIndex)), 64};
  problem.pairCost.form = plugin.pairCost;
  problem.pairCost.guide = in.guide;
  for (int c = 0; c < 3; ++c) problem.pairCost.channels[c] = in.channels[c];
  problem.pairCost.function = plugin.pairCostFunction;
  problem.initialLabels = labels;
  Options options;
  options.moves = checked.expansion ? MoveKind::expansion : MoveKind::swap;
  options.maxSweeps = 10;
  options.guard = false;
  // The energies and the sweep rule in single precision, as these plug-ins
  // have always had them.
  options.singlePrecisionFigures = true;
  options.threads = defaultThreads();
  options.threadsBySize = true;
  options.solver = Solver::general;  // the plug-ins' bits are the general network's
  bool interrupted = false;
  options.progress = stopAtInterrupt;
  options.progressContext = &interrupted;

  mex::EngineFailure failure;
  const bool done = mex::catchEngineFailure(
      [&] {
        Result result;
        label(problem, options, labels, result);
        *results.energyBefore = static_cast<double>(result.energyBefore);
        *results.energyAfter = static_cast<double>(result.energy);
      },
      "The optimizer failed for an unknown reason", failure);
  if (!done) {
    failureId = failure.outOfMemory ? plugin.errorIds.outOfMemory : plugin.errorIds.failed;
    return failure.message;
  }
  if (interrupted) {
    failureId = plugin.errorIds.interrupted;
    return kInterrupted;
  }
  mex::widenLabelsInPlace(results.labels, static_cast<std::size_t>(numSites), 0.0);
  return nullptr;
}

}  // namespace

void runPlugin(const PluginDescription& plugin, int nlhs, mxArray* plhs[], int nrhs,
               const mxArray* prhs[]) {
  // Check the arguments.
  CheckedArguments problem;
  MessageText refusal;
  if (const char* message = checkArguments(plugin, nlhs, nrhs, prhs, problem, refusal)) {
    mexErrMsgIdAndTxt(plugin.errorIds.badInput, "%s", message);
    return;
  }

  // Do the job.
  const Results results = createResults(nlhs, plhs, problem.numSites);
  const double* classValues = problem.numSites == 0 ? nullptr : mxGetPr(prhs[IN_CLASS]);
  const CostValue* unary = static_cast<const CostValue*>(mxGetData(prhs[IN_UNARY]));
  if (problem.numSites == 1) {
    solveSingleSite(classValues, unary, problem.numLabels, results);
    return;
  }

  RunInputs in{};
  in.classValues = classValues;
  in.unary = unary;
  const mxArray* pairwise = prhs[IN_PAIRWISE];
  in.pairRows = mxGetIr(pairwise);
  in.pairColumnStarts = mxGetJc(pairwise);
  in.pairWeights = mxGetPr(pairwise);
  in.guide = static_cast<const float*>(mxGetData(prhs[IN_GUIDED_IMAGE]));
  in.channels[0] = in.channels[1] = in.channels[2] = nullptr;
  for (int c = 0; c < plugin.channelCount; ++c)
    in.channels[c] = static_cast<const float*>(mxGetData(prhs[IN_CHANNEL1 + c]));
  const char* failureId = nullptr;
  if (const char* failure = runOptimizer(plugin, problem, in, results, failureId))
    mexErrMsgIdAndTxt(failureId, "%s", failure);
}

}  // namespace plugin
}  // namespace ebq

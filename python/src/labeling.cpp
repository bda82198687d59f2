// The job type, solve and solve_many: one call of the labelling core per job.
//
// A job (ebq._native.Job) is a typed record that the pure-Python layer
// (ebq/_label.py) fills from the user's arguments after checking and
// converting them: every field has a C++ type, the class has no __dict__, so
// a misspelt field name raises AttributeError and a value of the wrong type
// TypeError where the job is built. The arrays in it are read in place: the
// engine reads the caller's data costs through the strides of the array it
// is given, so a float32 array reaches the core without a copy.
//
// The GIL is released while the core runs. The core's progress callback
// takes it back only when there is something to do in Python: after every
// move of a run on the main thread to look for Ctrl-C (PyErr_CheckSignals),
// and after every sweep (or every move, when asked) to call the user's
// progress function. A progress function that returns False (Python's or
// numpy's bool) stops the run after the current move with its result (stop
// reason "cancelled"); an exception there (KeyboardInterrupt included) stops
// it too and is raised to the caller once the core has returned, in place of
// a result.
#include "ebq/labeling.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings.h"

namespace py = pybind11;

namespace ebq {
namespace python {

void raiseEngineError(const char* message, const std::string& context) {
  PyErr_SetString(isOutOfMemory(message) ? PyExc_MemoryError : PyExc_ValueError,
                  (context + message).c_str());
  throw py::error_already_set();
}

namespace {

// The layer above guarantees every condition tested here; a failure means
// the two halves of the package disagree.
[[noreturn]] void internalError(const std::string& what) {
  throw py::type_error("ebq._native: malformed job (" + what + ")");
}

template <class T>
const T* typedData(const py::handle& object, const char* key, py::ssize_t count) {
  if (!py::isinstance<py::array_t<T>>(object)) internalError(std::string(key) + ": dtype");
  const py::array array = py::reinterpret_borrow<py::array>(object);
  if (!(array.flags() & py::array::c_style)) internalError(std::string(key) + ": layout");
  if (array.size() < count) internalError(std::string(key) + ": size");
  return static_cast<const T*>(array.data());
}

// A float32 array's stride along `axis` in elements.
std::int64_t elementStride(const py::array& array, int axis, const char* key) {
  const py::ssize_t bytes = array.strides(axis);
  if (bytes % static_cast<py::ssize_t>(sizeof(float)) != 0)
    internalError(std::string(key) + ": stride");
  return static_cast<std::int64_t>(bytes / static_cast<py::ssize_t>(sizeof(float)));
}

// A 2-D float32 array of the given shape, read through its strides.
py::array stridedFloats(const py::handle& object, const char* key, py::ssize_t rows,
                        py::ssize_t cols) {
  if (!py::isinstance<py::array_t<float>>(object)) internalError(std::string(key) + ": dtype");
  py::array array = py::reinterpret_borrow<py::array>(object);
  if (array.ndim() != 2 || array.shape(0) != rows || array.shape(1) != cols)
    internalError(std::string(key) + ": shape");
  if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(float) != 0)
    internalError(std::string(key) + ": alignment");
  return array;
}

// The names the Python layer gives the core's pair-cost forms and move kinds
// (the caller's function form has none: Python has no way to it).
constexpr std::pair<PairCostForm, const char*> kPairCostNames[] = {
    {PairCostForm::potts, "potts"},         {PairCostForm::linear, "linear"},
    {PairCostForm::quadratic, "quadratic"}, {PairCostForm::table, "table"},
    {PairCostForm::guided, "guided"},       {PairCostForm::gatedGuided, "gated_guided"}};
constexpr std::pair<MoveKind, const char*> kMoveNames[] = {{MoveKind::expansion, "expansion"},
                                                           {MoveKind::swap, "swap"}};
constexpr std::pair<Solver, const char*> kSolverNames[] = {
    {Solver::automatic, "auto"}, {Solver::grid, "grid"}, {Solver::general, "general"}};

template <class Kind, std::size_t N>
Kind kindNamed(const std::pair<Kind, const char*> (&names)[N], const std::string& name,
               const char* field) {
  for (const auto& entry : names)
    if (name == entry.second) return entry.first;
  throw py::value_error(std::string("ebq._native.Job: unknown ") + field + " '" + name + "'");
}

template <class Kind, std::size_t N>
const char* nameOf(const std::pair<Kind, const char*> (&names)[N], Kind kind) {
  for (const auto& entry : names)
    if (kind == entry.first) return entry.second;
  return "unknown";
}

// ---- the job ---------------------------------------------------------------------

// One labelling problem with its options, bound as ebq._native.Job. The
// optional arrays are None or numpy arrays in the forms noted; parse() below
// checks each where it reads it.
struct JobFields {
  // data: the (sites, labels) float32 costs, read through their strides;
  // labels_shape: the shape of the labels returned, of `sites` elements.
  JobFields(py::array costs, std::vector<py::ssize_t> shape)
      : data(std::move(costs)), labelsShape(std::move(shape)) {
    if (data.ndim() != 2) internalError("data: shape");
    stridedFloats(data, "data", data.shape(0), data.shape(1));
    elementStride(data, 0, "data");
    elementStride(data, 1, "data");
    if (data.shape(0) > std::numeric_limits<SiteIndex>::max() ||
        data.shape(1) > std::numeric_limits<LabelIndex>::max())
      internalError("data: extent");
    py::ssize_t elements = 1;
    for (const py::ssize_t extent : labelsShape) elements *= extent;
    if (elements != data.shape(0)) internalError("labels_shape");
  }

  py::array data;
  std::vector<py::ssize_t> labelsShape;

  // The neighbourhood: the (column starts, rows, values) arrays of a CSC
  // matrix whose entries below the diagonal are the pairs (int32 or int64
  // indices alike, float32 or float64 values); when None, the grid of
  // labels_shape: an image (H, W), 4- or 8-connected, with optional float32
  // weights of H * W elements each (None: every weight 1); or a volume
  // (D, H, W), 6- or 26-connected, with `layers` None (every pair weighs
  // `weight`) or a (sites, layers) float32 array read through its strides,
  // Python's layers in order (the anti-diagonal stored at the pair's
  // smaller site).
  py::object pairs = py::none();
  int connectivity = 4;
  py::object right = py::none();
  py::object down = py::none();
  py::object diagonal = py::none();
  py::object antiDiagonal = py::none();
  py::object layers = py::none();
  float weight = 1.0f;

  // The pair cost: its form, scale and truncation (the distance families),
  // an (L, L) float32 table read through its strides, the guide image and
  // the three channel images (a tuple) of the plug-ins' costs, one float32
  // value per site each.
  PairCostForm pairCost = PairCostForm::linear;
  float scale = 1.0f;
  float truncation = std::numeric_limits<float>::infinity();
  py::object table = py::none();
  py::object guide = py::none();
  py::object channels = py::none();

  // The start (int32, one label per site) or None, and the options.
  py::object init = py::none();
  MoveKind moves = MoveKind::expansion;
  std::int32_t maxSweeps = 100;
  double tolerance = 0.0;
  double timeLimit = 0.0;  // seconds, 0: none
  bool randomOrder = false;
  std::optional<std::uint64_t> seed;
  bool guard = false;
  bool refuseNaN = false;
  bool singlePrecisionFigures = false;  // the plug-ins' functions: energies as the plug-ins sum them
  std::int32_t threads = 1;
  bool threadsBySize = false;  // each move uses as many of `threads` as pay
  Solver solver = Solver::automatic;
  // progress(sweep, energy, moves) or None, called after every sweep and,
  // with progressEveryMove, after every move too (energy None there).
  py::object progress = py::none();
  bool progressEveryMove = false;

  // Label costs: a float32 cost per label (L) or None; the subsets as a
  // tuple (starts: int64, K + 1; labels: int32) with their float32 costs
  // (K), or None.
  py::object labelCost = py::none();
  py::object labelSubsets = py::none();
  py::object labelSubsetCost = py::none();
};

// A job on its way through the core.
struct Run {
  explicit Run(const JobFields& job) : fields(job) {}

  JobFields fields;  // a copy: holds every array of the job while the core reads it
  Problem problem;
  Options options;
  // The weights of an 8-connected grid as the core's layers: the four
  // arrays side by side, site by site.
  std::vector<float> eightLayers;
  py::array_t<LabelIndex> labels;
  Result result;

  // Progress: the user's function, numpy's bool type (what it returns when
  // it answers with a comparison of numpy values), and whether to look for
  // Ctrl-C.
  bool callProgress = false;
  py::object numpyBool;
  bool checkSignals = false;
  const std::atomic<bool>* cancel = nullptr;  // set by solve_many
  std::unique_ptr<py::error_already_set> pythonError;

  // A failure of the core, raised once the GIL is held again: the engine's
  // constant message, or the text of another exception copied into
  // otherError. Set in runJob's handlers, which run on a worker thread in a
  // noexcept function, often because memory ran out: they must not
  // allocate (a std::string of the message could throw bad_alloc there and
  // end the process).
  const char* engineError = nullptr;
  char otherError[256] = {};
  bool failed = false;
};

const float* optionalFloats(const py::object& object, const char* key, py::ssize_t count) {
  if (object.is_none()) return nullptr;
  return typedData<float>(object, key, count);
}

// A volume of labels_shape (D, H, W): x, the last axis, is the core's fast
// one, and the layers are read in place through their strides.
void readVolume(Run& run) {
  const JobFields& f = run.fields;
  if (f.connectivity != 6 && f.connectivity != 26) internalError("connectivity");
  GridNeighborhood& g = run.problem.neighborhood.grid;
  run.problem.neighborhood.form = NeighborhoodForm::grid;
  g.width = static_cast<std::int32_t>(f.labelsShape[2]);
  g.height = static_cast<std::int32_t>(f.labelsShape[1]);
  g.depth = static_cast<std::int32_t>(f.labelsShape[0]);
  g.connectivity = f.connectivity;
  g.weight = f.weight;
  if (f.layers.is_none()) return;
  const py::array layers =
      stridedFloats(f.layers, "layers", run.problem.numSites, f.connectivity == 6 ? 3 : 13);
  g.layers = StridedView{static_cast<const CostValue*>(layers.data()),
                         elementStride(layers, 0, "layers"), elementStride(layers, 1, "layers")};
  g.antiDiagonalAtNeighbor = true;
}

void readNeighborhood(Run& run) {
  const JobFields& f = run.fields;
  Neighborhood& hood = run.problem.neighborhood;
  const py::ssize_t n = run.problem.numSites;
  if (!f.pairs.is_none()) {
    if (!py::isinstance<py::tuple>(f.pairs) || py::len(f.pairs) != 3) internalError("pairs");
    const py::tuple csc = py::reinterpret_borrow<py::tuple>(f.pairs);
    const bool wide = py::isinstance<py::array_t<std::int64_t>>(csc[0]);
    const bool doubles = py::isinstance<py::array_t<double>>(csc[2]);
    const void* columnStarts;
    const void* rows;
    std::int64_t stored;
    if (wide) {
      const auto* s = typedData<std::int64_t>(csc[0], "pairs starts", n + 1);
      columnStarts = s;
      stored = s[n];
      rows = typedData<std::int64_t>(csc[1], "pairs rows", stored);
    } else {
      const auto* s = typedData<std::int32_t>(csc[0], "pairs starts", n + 1);
      columnStarts = s;
      stored = s[n];
      rows = typedData<std::int32_t>(csc[1], "pairs rows", stored);
    }
    const void* values =
        doubles ? static_cast<const void*>(typedData<double>(csc[2], "pairs values", stored))
                : static_cast<const void*>(typedData<float>(csc[2], "pairs values", stored));
    hood.form = NeighborhoodForm::pairs;
    hood.pairs = PairListCsc{columnStarts, rows, values, wide ? 64 : 32, doubles ? 64 : 32};
    return;
  }
  if (f.labelsShape.size() == 3) {
    readVolume(run);
    return;
  }
  if (f.labelsShape.size() != 2) internalError("grid: labels_shape");
  if (f.connectivity != 4 && f.connectivity != 8) internalError("connectivity");
  GridNeighborhood g;
  g.width = static_cast<std::int32_t>(f.labelsShape[1]);
  g.height = static_cast<std::int32_t>(f.labelsShape[0]);
  g.rightWeights = optionalFloats(f.right, "right", n);
  g.downWeights = optionalFloats(f.down, "down", n);
  if (f.connectivity == 8) {
    // The core's layers 0 .. 3 are right, down, diagonal and anti-diagonal,
    // the last stored at the pair's other site as here ((y, x) -- (y + 1,
    // x - 1) at (y, x)); a missing array weighs 1.
    const float* arrays[4] = {g.rightWeights, g.downWeights,
                              optionalFloats(f.diagonal, "diagonal", n),
                              optionalFloats(f.antiDiagonal, "anti_diagonal", n)};
    g.rightWeights = g.downWeights = nullptr;
    g.connectivity = 8;
    if (arrays[0] != nullptr || arrays[1] != nullptr || arrays[2] != nullptr ||
        arrays[3] != nullptr) {
      run.eightLayers.resize(4 * static_cast<std::size_t>(n));
      for (py::ssize_t s = 0; s < n; ++s)
        for (int k = 0; k < 4; ++k)
          run.eightLayers[4 * static_cast<std::size_t>(s) + k] =
              arrays[k] != nullptr ? arrays[k][s] : 1.0f;
      g.layers = StridedView{run.eightLayers.data(), 4, 1};
      g.antiDiagonalAtNeighbor = true;
    }
  }
  hood.form = NeighborhoodForm::grid;
  hood.grid = g;
}

// A pair cost that does not depend on the sites: a distance family with its
// scale and truncation, or an (L, L) float32 table read through its strides.
PairCost siteFreePairCost(PairCostForm form, LabelIndex numLabels, float scale, float truncation,
                          const py::object& table) {
  PairCost cost;
  cost.form = form;
  if (form == PairCostForm::table) {
    const py::array view = stridedFloats(table, "table", numLabels, numLabels);
    cost.table = static_cast<const CostValue*>(view.data());
    cost.tableStride = elementStride(view, 0, "table");
    cost.tableLabel2Stride = elementStride(view, 1, "table");
  } else {
    cost.scale = scale;
    cost.truncation = truncation;
  }
  return cost;
}

void readPairCost(Run& run) {
  const JobFields& f = run.fields;
  PairCost& cost = run.problem.pairCost;
  const py::ssize_t n = run.problem.numSites;
  switch (f.pairCost) {
    case PairCostForm::table:
    case PairCostForm::potts:
    case PairCostForm::linear:
    case PairCostForm::quadratic:
      cost = siteFreePairCost(f.pairCost, run.problem.numLabels, f.scale, f.truncation, f.table);
      return;
    case PairCostForm::gatedGuided: {
      if (!py::isinstance<py::tuple>(f.channels) || py::len(f.channels) != 3)
        internalError("channels");
      const py::tuple channels = py::reinterpret_borrow<py::tuple>(f.channels);
      for (int c = 0; c < 3; ++c) cost.channels[c] = typedData<float>(channels[c], "channel", n);
      cost.form = f.pairCost;
      cost.guide = typedData<float>(f.guide, "guide", n);
      return;
    }
    case PairCostForm::guided:
      cost.form = f.pairCost;
      cost.guide = typedData<float>(f.guide, "guide", n);
      return;
    case PairCostForm::function:
      break;
  }
  internalError("pair_cost");
}

void readLabelCosts(Run& run) {
  const JobFields& f = run.fields;
  LabelCosts& costs = run.problem.labelCosts;
  if (!f.labelCost.is_none())
    costs.perLabel = typedData<float>(f.labelCost, "label_cost", run.problem.numLabels);
  if (f.labelSubsets.is_none()) return;
  if (!py::isinstance<py::tuple>(f.labelSubsets) || py::len(f.labelSubsets) != 2)
    internalError("label_subsets");
  const py::tuple subsets = py::reinterpret_borrow<py::tuple>(f.labelSubsets);
  const py::ssize_t count = py::len(subsets[0]) - 1;
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max())
    internalError("label_subsets: starts");
  costs.subsetCount = static_cast<std::int32_t>(count);
  costs.subsetStarts = typedData<std::int64_t>(subsets[0], "label_subsets starts", count + 1);
  costs.subsetLabels = typedData<LabelIndex>(subsets[1], "label_subsets labels",
                                             static_cast<py::ssize_t>(costs.subsetStarts[count]));
  costs.subsetCosts = typedData<float>(f.labelSubsetCost, "label_subset_cost", count);
}

// Whether a progress function's answer stops the run: a bool that is false,
// Python's False or numpy's. None, what a function without a return statement
// gives, goes on, and so does anything else: 0, an empty list or a count
// returned in passing is no request to stop. GIL held.
bool answersStop(const Run& run, const py::handle answer) {
  if (PyBool_Check(answer.ptr())) return answer.ptr() == Py_False;
  return py::isinstance(answer, run.numpyBool) && PyObject_Not(answer.ptr()) == 1;
}

ProgressAnswer onProgress(const Progress& progress, void* context) {
  Run& run = *static_cast<Run*>(context);
  if (run.cancel != nullptr && run.cancel->load(std::memory_order_relaxed))
    return ProgressAnswer::stop;
  const bool callUser =
      run.callProgress && (progress.sweepEnd || run.fields.progressEveryMove);
  if (!callUser && !run.checkSignals) return ProgressAnswer::proceed;
  py::gil_scoped_acquire gil;
  try {
    if (run.checkSignals && PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (callUser) {
      const py::object energy = progress.energyKnown
                                    ? py::object(py::float_(progress.energy))
                                    : py::object(py::none());
      if (answersStop(run, run.fields.progress(progress.sweep, energy, progress.moves)))
        return ProgressAnswer::stop;
    }
  } catch (py::error_already_set& error) {
    run.pythonError = std::make_unique<py::error_already_set>(std::move(error));
    return ProgressAnswer::stop;
  }
  return ProgressAnswer::proceed;
}

// Ctrl-C, or label_many's stop, during a move: asked by the move's max-flow
// search about every 65,536 steps. Takes the GIL only on the main thread,
// where signals arrive.
bool cancelWithinMove(void* context) {
  Run& run = *static_cast<Run*>(context);
  if (run.cancel != nullptr && run.cancel->load(std::memory_order_relaxed)) return true;
  if (!run.checkSignals) return false;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return false;
  run.pythonError = std::make_unique<py::error_already_set>();
  return true;
}

// The core's problem and options for a job. GIL held.
std::unique_ptr<Run> prepare(const JobFields& job) {
  auto run = std::make_unique<Run>(job);
  const JobFields& f = run->fields;
  Problem& p = run->problem;
  p.numSites = static_cast<SiteIndex>(f.data.shape(0));
  p.numLabels = static_cast<LabelIndex>(f.data.shape(1));
  p.data = DataCostView{static_cast<const CostValue*>(f.data.data()),
                        elementStride(f.data, 0, "data"), elementStride(f.data, 1, "data")};
  readNeighborhood(*run);
  readPairCost(*run);
  readLabelCosts(*run);
  if (!f.init.is_none()) p.initialLabels = typedData<LabelIndex>(f.init, "init", p.numSites);

  Options& o = run->options;
  o.moves = f.moves;
  o.maxSweeps = f.maxSweeps;
  o.tolerance = f.tolerance;
  o.timeLimit = f.timeLimit;
  o.randomOrder = f.randomOrder;
  o.hasSeed = f.seed.has_value();
  o.seed = f.seed.value_or(0);
  o.guard = f.guard;
  o.threads = f.threads;
  o.threadsBySize = f.threadsBySize;
  o.solver = f.solver;
  // ebq.label refuses NaN inputs, so a NaN energy there is an overflow; the
  // plug-ins' functions keep the plug-ins' contract.
  o.refuseNaN = f.refuseNaN;
  o.singlePrecisionFigures = f.singlePrecisionFigures;
  o.progress = onProgress;
  o.progressContext = run.get();
  o.cancel = cancelWithinMove;
  o.cancelContext = run.get();
  run->callProgress = !f.progress.is_none();
  if (run->callProgress) run->numpyBool = py::module_::import("numpy").attr("bool_");
  run->labels = py::array_t<LabelIndex>(f.labelsShape);
  return run;
}

// Runs the core; holds no Python object and needs no GIL.
void runJob(Run& run) noexcept {
  try {
    label(run.problem, run.options, run.labels.mutable_data(), run.result);
  } catch (const Error& error) {
    run.failed = true;
    run.engineError = error.message;
  } catch (const std::bad_alloc&) {
    run.failed = true;
    run.engineError = kNotEnoughMemory;
  } catch (const std::exception& error) {
    run.failed = true;
    std::snprintf(run.otherError, sizeof run.otherError, "%s", error.what());
    run.engineError = run.otherError;
  } catch (...) {
    run.failed = true;
    run.engineError = "The labelling core failed for an unknown reason";
  }
}

// Raises what stopped the run, if anything, its message after `context`.
// GIL held.
void raiseFailure(Run& run, const std::string& context = {}) {
  if (run.pythonError) throw *run.pythonError;
  if (run.failed) raiseEngineError(run.engineError, context);
}

py::dict resultOf(Run& run) {
  const Result& r = run.result;
  py::dict out;
  out["labels"] = run.labels;
  out["energy"] = r.energy;
  out["energy_before"] = r.energyBefore;
  out["data_energy"] = r.dataEnergy;
  out["pair_energy"] = r.pairEnergy;
  out["label_energy"] = r.labelEnergy;
  py::array_t<LabelIndex> used(static_cast<py::ssize_t>(r.labelsUsed.size()));
  std::copy(r.labelsUsed.begin(), r.labelsUsed.end(), used.mutable_data());
  out["labels_used"] = used;
  py::array_t<double> perSweep(static_cast<py::ssize_t>(r.energyPerSweep.size()));
  std::copy(r.energyPerSweep.begin(), r.energyPerSweep.end(), perSweep.mutable_data());
  out["energy_per_sweep"] = perSweep;
  out["sweeps"] = r.sweeps;
  out["moves"] = r.moves;
  out["moves_refused"] = r.movesRefused;
  out["time"] = r.seconds;
  out["seed"] = r.seed;
  out["stop_reason"] = std::string(stopReasonName(r.stopReason));
  out["solver"] = std::string(solverName(r.solver));
  out["data_address"] = reinterpret_cast<std::uintptr_t>(run.fields.data.data());
  return out;
}

py::dict solve(const JobFields& job) {
  std::unique_ptr<Run> run = prepare(job);
  // Only the main thread receives signals; elsewhere the check would only
  // cost a GIL round trip per move.
  run->checkSignals = isMainThread();
  {
    py::gil_scoped_release release;
    runJob(*run);
  }
  raiseFailure(*run);
  return resultOf(*run);
}

// Runs every job on a pool of `workers` native threads; the calling thread
// waits with the GIL released and looks for Ctrl-C ten times a second. On
// an interrupt the running jobs stop after their current move, no further
// job starts, and KeyboardInterrupt is raised. A job that fails raises its
// error prefixed with "problems[i]: ", i its place in `jobs`.
py::list solveMany(const std::vector<JobFields>& jobs, int workers) {
  std::vector<std::unique_ptr<Run>> runs;
  runs.reserve(jobs.size());
  for (const JobFields& job : jobs) runs.push_back(prepare(job));

  std::atomic<bool> cancel{false};
  for (auto& run : runs) run->cancel = &cancel;
  const bool onMainThread = isMainThread();
  std::unique_ptr<py::error_already_set> interrupt;
  {
    py::gil_scoped_release release;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    // Never more workers than problems, nor than the machine's hardware
    // threads (more only take memory and wait).
    const unsigned hardware = std::thread::hardware_concurrency();  // 0 when unknown
    const int most = hardware > 0 ? static_cast<int>(hardware) : workers;
    const int wanted =
        std::max(1, std::min({workers, most, static_cast<int>(runs.size())}));
    // Threads take memory of their own: a run that runs out of memory beside
    // other workers goes again on this thread once the workers have ended,
    // and its worker ends, leaving its memory to the others.
    std::vector<char> again(runs.size(), 0);
    // Every worker readies its error state (readyThreadForErrors) and then
    // waits until all workers have started, so that no problem takes memory
    // while a worker still has to.
    bool started = false;
    std::condition_variable go;
    auto work = [&] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= runs.size() || cancel.load()) break;
        runJob(*runs[i]);
        if (wanted > 1 && runs[i]->failed && isOutOfMemory(runs[i]->engineError)) {
          runs[i]->failed = false;
          again[i] = 1;
          break;
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      finished.notify_all();
    };
    std::vector<std::thread> pool;
    // Room for every thread first: a vector that grows while threads run
    // could fail with live, joinable threads in it.
    pool.reserve(static_cast<std::size_t>(wanted));
    int ready = 0;
    for (int w = 0; w < wanted; ++w) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
      }
      try {
        pool.emplace_back([&] {
          ebq::readyThreadForErrors();
          {
            std::lock_guard<std::mutex> lock(mutex);
            ++ready;
          }
          finished.notify_all();
          work();
        });
      } catch (...) {
        // No further thread (no thread left, or no memory for its state): the
        // ones started (or this one) do the work.
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        break;
      }
      // The next worker's stack is taken only once this one is ready.
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return ready == static_cast<int>(pool.size()); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      started = true;
    }
    go.notify_all();
    if (pool.empty()) {
      ++running;
      work();
    }
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; }))
        break;
      lock.unlock();
      py::gil_scoped_acquire gil;
      if (!interrupt && PyErr_CheckSignals() != 0) {
        interrupt = std::make_unique<py::error_already_set>();
        cancel.store(true);
      }
    }
    for (std::thread& t : pool) t.join();
    // One at a time: the runs that ran out of memory beside other workers,
    // and those no worker took because such workers ended.
    const std::size_t taken = std::min(next.load(), runs.size());
    for (std::size_t i = 0; i < runs.size() && !interrupt && !cancel.load(); ++i)
      if (again[i] || i >= taken) {
        runs[i]->checkSignals = onMainThread;
        runJob(*runs[i]);
        if (runs[i]->pythonError) break;
      }
  }
  if (interrupt) throw *interrupt;
  py::list results;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    raiseFailure(*runs[i], "problems[" + std::to_string(i) + "]: ");
    results.append(resultOf(*runs[i]));
  }
  return results;
}

py::array_t<LabelIndex> leastCost(const py::array& data) {
  const py::ssize_t sites = data.ndim() == 2 ? data.shape(0) : 0;
  const py::ssize_t labels = data.ndim() == 2 ? data.shape(1) : 0;
  const py::array view = stridedFloats(data, "data", sites, labels);
  DataCostView costs{static_cast<const CostValue*>(view.data()), elementStride(view, 0, "data"),
                     elementStride(view, 1, "data")};
  py::array_t<LabelIndex> out(sites);
  leastCostLabels(static_cast<SiteIndex>(sites), static_cast<LabelIndex>(labels), costs,
                  out.mutable_data());
  return out;
}

py::tuple singleSite(const py::array& costs, LabelIndex start) {
  if (!py::isinstance<py::array_t<float>>(costs) || costs.ndim() != 1 || start < 0 ||
      start >= costs.shape(0))
    internalError("single_site");
  const SingleSiteAnswer answer = singleSiteAnswer(static_cast<const CostValue*>(costs.data()),
                                                   elementStride(costs, 0, "costs"),
                                                   static_cast<LabelIndex>(costs.shape(0)), start);
  return py::make_tuple(answer.label, static_cast<double>(answer.energyBefore),
                        static_cast<double>(answer.energy));
}

// Ctrl-C for a long property test (the GIL is held).
bool signalPending(void*) { return PyErr_CheckSignals() != 0; }

PropertyTest interruptibleTest() {
  PropertyTest test;
  test.cancel = signalPending;
  return test;
}

// Raises KeyboardInterrupt for a cancelled test; warns for a sampled one.
void reportTest(const PairCostProperties& p) {
  if (p.cancelled) throw py::error_already_set();
  if (p.metricSampled &&
      PyErr_WarnFormat(PyExc_RuntimeWarning, 2,
                       "pair_cost_properties: too many labels for a full metric test; %lld of "
                       "the label triples met the triangle inequality, the others were not tested",
                       static_cast<long long>(p.triplesVisited)) != 0)
    throw py::error_already_set();
}

// The core's property check as Python asks it (called here only): Ctrl-C
// ends it, and a metric test that saw only a sample says so.
PairCostProperties propertiesOf(const PairCost& cost, LabelIndex numLabels) {
  const PairCostProperties p = pairCostProperties(cost, numLabels, interruptibleTest());
  reportTest(p);
  return p;
}

py::dict pairCostPropertiesOf(const std::string& form, LabelIndex numLabels, float scale,
                              float truncation, const py::object& table) {
  if (numLabels < 0) internalError("num_labels");
  const PairCost cost = siteFreePairCost(kindNamed(kPairCostNames, form, "pair_cost"), numLabels,
                                         scale, truncation, table);
  const PairCostProperties p = propertiesOf(cost, numLabels);
  py::dict out;
  out["semi_metric"] = p.semiMetric;
  out["metric"] = p.metric;
  return out;
}

bool pairCostOverflowsOf(const std::string& form, LabelIndex numLabels, float scale,
                         float truncation) {
  if (numLabels < 0) internalError("num_labels");
  PairCost cost;
  cost.form = kindNamed(kPairCostNames, form, "pair_cost");
  cost.scale = scale;
  cost.truncation = truncation;
  return pairCostOverflows(cost, numLabels);
}

}  // namespace

void registerLabeling(py::module_& m) {
  py::class_<JobFields>(m, "Job",
                        "One labelling problem and its options, as ebq._label prepares it for "
                        "solve(); every field typed, no others.")
      .def(py::init<py::array, std::vector<py::ssize_t>>(), py::arg("data"),
           py::arg("labels_shape"))
      .def_readonly("data", &JobFields::data)
      .def_readonly("labels_shape", &JobFields::labelsShape)
      .def_property_readonly("num_sites", [](const JobFields& j) { return j.data.shape(0); })
      .def_property_readonly("num_labels", [](const JobFields& j) { return j.data.shape(1); })
      .def_readwrite("pairs", &JobFields::pairs)
      .def_readwrite("connectivity", &JobFields::connectivity)
      .def_readwrite("right", &JobFields::right)
      .def_readwrite("down", &JobFields::down)
      .def_readwrite("diagonal", &JobFields::diagonal)
      .def_readwrite("anti_diagonal", &JobFields::antiDiagonal)
      .def_readwrite("layers", &JobFields::layers)
      .def_readwrite("weight", &JobFields::weight)
      .def_property(
          "pair_cost", [](const JobFields& j) { return nameOf(kPairCostNames, j.pairCost); },
          [](JobFields& j, const std::string& name) {
            j.pairCost = kindNamed(kPairCostNames, name, "pair_cost");
          })
      .def_readwrite("scale", &JobFields::scale)
      .def_readwrite("truncation", &JobFields::truncation)
      .def_readwrite("table", &JobFields::table)
      .def_readwrite("guide", &JobFields::guide)
      .def_readwrite("channels", &JobFields::channels)
      .def_readwrite("init", &JobFields::init)
      .def_property(
          "moves", [](const JobFields& j) { return nameOf(kMoveNames, j.moves); },
          [](JobFields& j, const std::string& name) {
            j.moves = kindNamed(kMoveNames, name, "moves");
          })
      .def_readwrite("max_sweeps", &JobFields::maxSweeps)
      .def_readwrite("tolerance", &JobFields::tolerance)
      .def_readwrite("time_limit", &JobFields::timeLimit)
      .def_readwrite("random_order", &JobFields::randomOrder)
      .def_readwrite("seed", &JobFields::seed)
      .def_readwrite("guard", &JobFields::guard)
      .def_readwrite("refuse_nan", &JobFields::refuseNaN)
      .def_readwrite("single_precision_figures", &JobFields::singlePrecisionFigures)
      .def_readwrite("threads", &JobFields::threads)
      .def_readwrite("threads_by_size", &JobFields::threadsBySize)
      .def_property(
          "solver", [](const JobFields& j) { return nameOf(kSolverNames, j.solver); },
          [](JobFields& j, const std::string& name) {
            j.solver = kindNamed(kSolverNames, name, "solver");
          })
      .def_readwrite("progress", &JobFields::progress)
      .def_readwrite("progress_every_move", &JobFields::progressEveryMove)
      .def_readwrite("label_cost", &JobFields::labelCost)
      .def_readwrite("label_subsets", &JobFields::labelSubsets)
      .def_readwrite("label_subset_cost", &JobFields::labelSubsetCost);
  m.def("solve", &solve, py::arg("job"),
        "Runs the labelling core on one Job; returns a dict of results.");
  m.def("solve_many", &solveMany, py::arg("jobs"), py::arg("workers"),
        "Runs Jobs on a pool of native threads; results in input order.");
  m.def("least_cost_labels", &leastCost, py::arg("data"),
        "The label of least data cost at every site of a (sites, labels) float32 array.");
  m.def("single_site", &singleSite, py::arg("costs"), py::arg("start"),
        "The plug-ins' one-site answer: (label, energy_before, energy) for float32 costs.");
  m.def("default_threads", &ebq::defaultThreads,
        "Threads a run's moves may use when the caller does not say (hardware threads, at "
        "most 8); each move uses as many of them as pay for its size.");
  m.def("pair_cost_properties", &pairCostPropertiesOf, py::arg("pair_cost"), py::arg("num_labels"),
        py::arg("scale"), py::arg("truncation"), py::arg("table"),
        "Whether a pair cost that does not depend on the sites (a distance family, or a "
        "table of float32) is a semi-metric and a metric: {'semi_metric', 'metric'}.");
  m.def(
      "grid_pair_count",
      [](const std::vector<std::int64_t>& shape, int connectivity) {
        if (shape.size() != 3) internalError("grid_pair_count: shape");
        GridNeighborhood grid;
        grid.width = static_cast<std::int32_t>(shape[2]);
        grid.height = static_cast<std::int32_t>(shape[1]);
        grid.depth = static_cast<std::int32_t>(shape[0]);
        grid.connectivity = connectivity;
        return gridPairCount(grid);
      },
      py::arg("shape"), py::arg("connectivity"),
      "Neighbour pairs of a (D, H, W) volume, 6- or 26-connected (sides below 2^31).");
  m.attr("most_grid_pairs") = kMostGridPairs;
  m.def("pair_cost_overflows", &pairCostOverflowsOf, py::arg("pair_cost"), py::arg("num_labels"),
        py::arg("scale"), py::arg("truncation"),
        "Whether a distance-family pair cost takes a value beyond single precision.");
}

}  // namespace python
}  // namespace ebq

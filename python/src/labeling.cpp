// solve and solve_many: one call of the labelling core per job.
//
// A job is a dict that the pure-Python layer (ebq/_label.py) has built from
// the user's arguments after checking and converting them; see the keys read
// by parseJob. The arrays in it are read in place: the engine reads the
// caller's data costs through the strides of the array it is given, so a
// float32 array reaches the core without a copy.
//
// The GIL is released while the core runs. The core's progress callback
// takes it back only when there is something to do in Python: after every
// move of a run on the main thread to look for Ctrl-C (PyErr_CheckSignals),
// and after every sweep to call the user's progress function. An exception
// there (KeyboardInterrupt included) stops the run after the current move
// and is raised to the caller once the core has returned.
#include "ebq/labeling.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bindings.h"

namespace py = pybind11;

namespace ebq {
namespace python {

void raiseEngineError(const char* message) {
  PyErr_SetString(isOutOfMemory(message) ? PyExc_MemoryError : PyExc_ValueError, message);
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
  return array;
}

struct Job {
  py::dict source;  // keeps every array of the job alive
  Problem problem;
  Options options;
  GridPairs gridPairs;  // the pairs of an 8-connected grid
  py::array_t<LabelIndex> labels;
  const void* dataAddress = nullptr;
  Result result;

  // Progress: the user's function, and whether to look for Ctrl-C.
  py::object progress;
  bool checkSignals = false;
  const std::atomic<bool>* cancel = nullptr;  // set by solve_many
  std::unique_ptr<py::error_already_set> pythonError;

  // A failure of the core, raised once the GIL is held again.
  std::string engineError;
  bool failed = false;
};

const float* optionalFloats(const py::dict& d, const char* key, py::ssize_t count) {
  if (!d.contains(key) || d[key].is_none()) return nullptr;
  return typedData<float>(d[key], key, count);
}

PairCostForm pairCostForm(const std::string& name) {
  if (name == "potts") return PairCostForm::potts;
  if (name == "linear") return PairCostForm::linear;
  if (name == "quadratic") return PairCostForm::quadratic;
  if (name == "table") return PairCostForm::table;
  if (name == "guided") return PairCostForm::guided;
  if (name == "gated_guided") return PairCostForm::gatedGuided;
  internalError("pair_cost " + name);
}

void parseNeighborhood(const py::dict& d, Job& job) {
  Neighborhood& hood = job.problem.neighborhood;
  const py::ssize_t n = job.problem.numSites;
  if (d.contains("csc") && !d["csc"].is_none()) {
    const py::tuple csc = d["csc"].cast<py::tuple>();
    const py::array starts = csc[0].cast<py::array>();
    const bool wide = py::isinstance<py::array_t<std::int64_t>>(starts);
    const bool doubles = py::isinstance<py::array_t<double>>(csc[2]);
    const void* columnStarts;
    const void* rows;
    std::int64_t stored;
    if (wide) {
      const auto* s = typedData<std::int64_t>(csc[0], "csc starts", n + 1);
      columnStarts = s;
      stored = s[n];
      rows = typedData<std::int64_t>(csc[1], "csc rows", stored);
    } else {
      const auto* s = typedData<std::int32_t>(csc[0], "csc starts", n + 1);
      columnStarts = s;
      stored = s[n];
      rows = typedData<std::int32_t>(csc[1], "csc rows", stored);
    }
    const void* values =
        doubles ? static_cast<const void*>(typedData<double>(csc[2], "csc values", stored))
                : static_cast<const void*>(typedData<float>(csc[2], "csc values", stored));
    hood.form = NeighborhoodForm::pairs;
    hood.pairs = PairListCsc{columnStarts, rows, values, wide ? 64 : 32, doubles ? 64 : 32};
    return;
  }
  const py::tuple grid = d["grid"].cast<py::tuple>();
  GridNeighborhood g;
  g.width = grid[0].cast<std::int32_t>();
  g.height = grid[1].cast<std::int32_t>();
  if (static_cast<py::ssize_t>(g.width) * g.height != n) internalError("grid size");
  g.rightWeights = optionalFloats(d, "right", n);
  g.downWeights = optionalFloats(d, "down", n);
  if (d["connectivity"].cast<int>() == 8) {
    eightConnectedPairs(g, optionalFloats(d, "diagonal", n), optionalFloats(d, "anti_diagonal", n),
                        job.gridPairs);
    hood.form = NeighborhoodForm::pairs;
    hood.pairs = job.gridPairs.view();
  } else {
    hood.form = NeighborhoodForm::grid;
    hood.grid = g;
  }
}

void parsePairCost(const py::dict& d, Job& job) {
  PairCost& cost = job.problem.pairCost;
  const py::ssize_t n = job.problem.numSites;
  cost.form = pairCostForm(d["pair_cost"].cast<std::string>());
  switch (cost.form) {
    case PairCostForm::table: {
      const LabelIndex l = job.problem.numLabels;
      const py::array table = stridedFloats(d["table"], "table", l, l);
      cost.table = static_cast<const CostValue*>(table.data());
      cost.tableStride = elementStride(table, 0, "table");
      cost.tableLabel2Stride = elementStride(table, 1, "table");
      break;
    }
    case PairCostForm::potts:
    case PairCostForm::linear:
    case PairCostForm::quadratic:
      cost.scale = d["scale"].cast<float>();
      cost.truncation = d["truncation"].cast<float>();
      break;
    case PairCostForm::gatedGuided: {
      const py::tuple channels = d["channels"].cast<py::tuple>();
      for (int c = 0; c < 3; ++c) cost.channels[c] = typedData<float>(channels[c], "channel", n);
      cost.guide = typedData<float>(d["guide"], "guide", n);
      break;
    }
    case PairCostForm::guided:
      cost.guide = typedData<float>(d["guide"], "guide", n);
      break;
    case PairCostForm::function:
      internalError("pair_cost function");
  }
}

ProgressAnswer onProgress(const Progress& progress, void* context) {
  Job& job = *static_cast<Job*>(context);
  if (job.cancel != nullptr && job.cancel->load(std::memory_order_relaxed))
    return ProgressAnswer::stop;
  const bool callUser = progress.sweepEnd && job.progress;
  if (!callUser && !job.checkSignals) return ProgressAnswer::proceed;
  py::gil_scoped_acquire gil;
  try {
    if (job.checkSignals && PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (callUser)
      job.progress(progress.sweep, static_cast<double>(progress.energy), progress.moves);
  } catch (py::error_already_set& error) {
    job.pythonError = std::make_unique<py::error_already_set>(std::move(error));
    return ProgressAnswer::stop;
  }
  return ProgressAnswer::proceed;
}

std::unique_ptr<Job> parseJob(const py::handle& object) {
  auto job = std::make_unique<Job>();
  job->source = py::reinterpret_borrow<py::dict>(object);
  const py::dict& d = job->source;
  Problem& p = job->problem;
  p.numSites = d["num_sites"].cast<SiteIndex>();
  p.numLabels = d["num_labels"].cast<LabelIndex>();

  // Data costs: a (numSites, numLabels) float32 view of the caller's array.
  const py::array data = stridedFloats(d["data"], "data", p.numSites, p.numLabels);
  p.data.values = static_cast<const CostValue*>(data.data());
  p.data.rowStride = elementStride(data, 0, "data");
  p.data.columnStride = elementStride(data, 1, "data");
  job->dataAddress = data.data();

  parseNeighborhood(d, *job);
  parsePairCost(d, *job);
  if (!d["init"].is_none()) p.initialLabels = typedData<LabelIndex>(d["init"], "init", p.numSites);

  Options& o = job->options;
  o.moves = d["moves"].cast<std::string>() == "swap" ? MoveKind::swap : MoveKind::expansion;
  o.maxSweeps = d["max_sweeps"].cast<std::int32_t>();
  o.randomOrder = d["random_order"].cast<bool>();
  o.hasSeed = !d["seed"].is_none();
  if (o.hasSeed) o.seed = d["seed"].cast<std::uint64_t>();
  o.guard = d["guard"].cast<bool>();
  o.threads = d.contains("threads") ? d["threads"].cast<std::int32_t>() : 1;
  // ebq.label refuses NaN inputs, so a NaN energy there is an overflow; the
  // plug-ins' functions keep the plug-ins' contract.
  o.refuseNaN = d.contains("refuse_nan") && d["refuse_nan"].cast<bool>();
  o.progress = onProgress;
  o.progressContext = job.get();
  if (!d["progress"].is_none()) job->progress = d["progress"];

  std::vector<py::ssize_t> shape;
  for (const py::handle extent : d["labels_shape"].cast<py::tuple>())
    shape.push_back(extent.cast<py::ssize_t>());
  job->labels = py::array_t<LabelIndex>(shape);
  if (job->labels.size() != p.numSites) internalError("labels_shape");
  return job;
}

// Runs the core; holds no Python object and needs no GIL.
void runJob(Job& job) noexcept {
  try {
    label(job.problem, job.options, job.labels.mutable_data(), job.result);
  } catch (const RUVazizazer& error) {
    job.failed = true;
    job.engineError = error.message;
  } catch (const std::bad_alloc&) {
    job.failed = true;
    job.engineError = kNotEnoughMemory;
  } catch (const std::exception& error) {
    job.failed = true;
    job.engineError = error.what();
  } catch (...) {
    job.failed = true;
    job.engineError = "The labelling core failed for an unknown reason";
  }
}

// Raises what stopped the job, if anything. GIL held.
void raiseFailure(Job& job) {
  if (job.pythonError) throw *job.pythonError;
  if (job.failed) raiseEngineError(job.engineError.c_str());
}

py::dict resultOf(Job& job) {
  const Result& r = job.result;
  py::dict out;
  out["labels"] = job.labels;
  out["energy"] = static_cast<double>(r.energy);
  out["energy_before"] = static_cast<double>(r.energyBefore);
  out["data_energy"] = static_cast<double>(r.dataEnergy);
  out["pair_energy"] = static_cast<double>(r.pairEnergy);
  py::array_t<float> perSweep(static_cast<py::ssize_t>(r.energyPerSweep.size()));
  std::copy(r.energyPerSweep.begin(), r.energyPerSweep.end(), perSweep.mutable_data());
  out["energy_per_sweep"] = perSweep;
  out["sweeps"] = r.sweeps;
  out["moves"] = r.moves;
  out["moves_refused"] = r.movesRefused;
  out["time"] = r.seconds;
  out["seed"] = r.seed;
  out["stop_reason"] = std::string(stopReasonName(r.stopReason));
  out["data_address"] = reinterpret_cast<std::uintptr_t>(job.dataAddress);
  return out;
}

py::dict solve(const py::dict& source) {
  std::unique_ptr<Job> job = parseJob(source);
  // Only the main thread receives signals; elsewhere the check would only
  // cost a GIL round trip per move.
  const py::object mainThread = py::module_::import("threading").attr("main_thread")();
  job->checkSignals = PyThread_get_thread_ident() == mainThread.attr("ident").cast<unsigned long>();
  {
    py::gil_scoped_release release;
    runJob(*job);
  }
  raiseFailure(*job);
  return resultOf(*job);
}

// Runs every job on a pool of `workers` native threads; the calling thread
// waits with the GIL released and looks for Ctrl-C ten times a second. On
// an interrupt the running jobs stop after their current move, no further
// job starts, and KeyboardInterrupt is raised.
py::list solveMany(const py::list& sources, int workers) {
  std::vector<std::unique_ptr<Job>> jobs;
  jobs.reserve(sources.size());
  for (const py::handle source : sources) jobs.push_back(parseJob(source));

  std::atomic<bool> cancel{false};
  for (auto& job : jobs) job->cancel = &cancel;
  std::unique_ptr<py::error_already_set> interrupt;
  {
    py::gil_scoped_release release;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    auto work = [&] {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= jobs.size() || cancel.load()) break;
        runJob(*jobs[i]);
      }
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      finished.notify_all();
    };
    const int wanted = std::max(1, std::min<int>(workers, static_cast<int>(jobs.size())));
    std::vector<std::thread> pool;
    // Room for every thread first: a vector that grows while threads run
    // could fail with live, joinable threads in it.
    pool.reserve(static_cast<std::size_t>(wanted));
    for (int w = 0; w < wanted; ++w) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
      }
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        // No further thread: the ones started (or this one) do the work.
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        break;
      }
    }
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
  }
  if (interrupt) throw *interrupt;
  py::list results;
  for (auto& job : jobs) {
    raiseFailure(*job);
    results.append(resultOf(*job));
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

py::dict tableProperties(const py::array& table) {
  const py::ssize_t l = table.ndim() == 2 ? table.shape(0) : 0;
  const py::array view = stridedFloats(table, "table", l, l);
  PairCost cost;
  cost.form = PairCostForm::table;
  cost.table = static_cast<const CostValue*>(view.data());
  cost.tableStride = elementStride(view, 0, "table");
  cost.tableLabel2Stride = elementStride(view, 1, "table");
  const PairCostProperties p = pairCostProperties(cost, static_cast<LabelIndex>(l));
  py::dict out;
  out["semi_metric"] = p.semiMetric;
  out["metric"] = p.metric;
  return out;
}

}  // namespace

void registerLabeling(py::module_& m) {
  m.def("solve", &solve, py::arg("job"),
        "Runs the labelling core on one job prepared by ebq._label; returns a dict of results.");
  m.def("solve_many", &solveMany, py::arg("jobs"), py::arg("workers"),
        "Runs prepared jobs on a pool of native threads; results in input order.");
  m.def("least_cost_labels", &leastCost, py::arg("data"),
        "The label of least data cost at every site of a (sites, labels) float32 array.");
  m.def("single_site", &singleSite, py::arg("costs"), py::arg("start"),
        "The plug-ins' one-site answer: (label, energy_before, energy) for float32 costs.");
  m.def("default_threads", &ebq::defaultThreads,
        "Threads a run's moves use when the caller does not say: hardware threads, at most 8.");
  m.def("table_properties", &tableProperties, py::arg("table"),
        "Whether a square float32 pair-cost table is a semi-metric and a metric.");
}

}  // namespace python
}  // namespace ebq

// Fuzz target: mexFunction of ebq_label through the stand-in host.
//
// An input chooses the numbers of results and inputs and builds Unary,
// Pairwise and PairCost in one of their forms or a wrong one: every numeric
// class, logical, char, complex, 1-D to 4-D shapes, grids with unit, scalar,
// 4- and 8-connected layer weights, volumes with unit, scalar, 6- and
// 26-connected layer weights, sparse double or logical matrices with
// entries anywhere, tables or family names; values from a palette with NaN,
// infinities, values beyond single precision and negative ones. Then Name,
// Value pairs from the option names (also misspelt, in other cases, or not
// text) with values that are right or wrong for them. Up to 8 labels and a
// few dozen sites, so that no call runs long; now and then thousands of
// labels over a few sites, whose calls must stay as short.
//
// The options that came later (Tolerance, TimeLimit, Threads, LabelCost,
// LabelSubsets, LabelSubsetCost) are read after every other decision and
// only behind a marker byte, so that the saved corpus and regressions still
// decode to the calls they were saved for (an input that ends earlier reads
// zeros, never the marker).
//
// Properties: the call either raises the host error with an identifier and
// a message, or returns; it never crashes, reads past an array, misuses the
// host, hangs or leaks. When it returns, Labels has the problem's shape and
// holds labels 1..L, Energy is not NaN and, with the guard on (the default
// unless an option turned it off), not above Info.EnergyBefore; Info.Solver
// is 'grid' only for an image grid; Info.StopReason is one of its four.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mexhost.h"

namespace {

using ebqfuzz::FuzzInput;
using mexhost::ArrayPtr;

constexpr mxClassID kClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,   mxUINT8_CLASS,
                                  mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS,
                                  mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS};

double value(FuzzInput& in) {
  static const double palette[] = {0.0,
                                   1.0,
                                   2.5,
                                   -1.0,
                                   0.25,
                                   3.0e38,
                                   1.0e300,
                                   -1.0e300,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   7.0,
                                   1.0e-40};
  const std::uint8_t b = in.byte();
  if (b < 160) return b % 6;
  return palette[b % (sizeof palette / sizeof palette[0])];
}

mxClassID numericClass(FuzzInput& in) {
  const std::uint8_t b = in.byte();
  if (b < 128) return mxSINGLE_CLASS;
  return kClasses[b % (sizeof kClasses / sizeof kClasses[0])];
}

ArrayPtr numeric(FuzzInput& in, std::vector<mwSize> extents) {
  std::size_t n = 1;
  for (mwSize e : extents) n *= e;
  std::vector<double> values(n);
  for (double& v : values) v = value(in);
  const mxClassID classId = numericClass(in);
  if (classId != mxDOUBLE_CLASS && classId != mxSINGLE_CLASS && classId != mxLOGICAL_CLASS)
    for (double& v : values)
      v = std::isfinite(v) && std::fabs(v) < 100 ? std::trunc(std::fabs(v)) : 0.0;
  return mexhost::makeNumeric(classId, std::move(extents), std::move(values));
}

ArrayPtr sparse(FuzzInput& in, mwSize rows, mwSize cols) {
  std::vector<mexhost::SparseEntry> entries;
  if (rows > 0 && cols > 0) {
    const std::uint32_t count = in.below(static_cast<std::uint32_t>(3 * cols + 2));
    for (std::uint32_t k = 0; k < count; ++k)
      entries.push_back({in.below(static_cast<std::uint32_t>(rows)),
                         in.below(static_cast<std::uint32_t>(cols)), value(in)});
  }
  return mexhost::makeSparse(rows, cols, std::move(entries),
                             in.byte() < 230 ? mxDOUBLE_CLASS : mxLOGICAL_CLASS);
}

// Something no input position accepts as it is, or accepts by accident.
ArrayPtr oddArray(FuzzInput& in) {
  switch (in.byte() % 6) {
    case 0:
      return mexhost::makeChar(in.flag() ? "abc" : "");
    case 1:
      return mexhost::makeArray(mxSINGLE_CLASS, {2, 2}, mxCOMPLEX);
    case 2:
      return numeric(in, {1 + in.below(3), 1 + in.below(3), 1 + in.below(3), 2});
    case 3:
      return sparse(in, 1 + in.below(5), 1 + in.below(5));
    case 4:
      return mexhost::makeArray(mxCHAR_CLASS, {2, 3});
    default:
      return numeric(in, {in.below(4), in.below(4)});
  }
}

struct Call {
  std::vector<ArrayPtr> owned;

  void add(ArrayPtr array) { owned.push_back(std::move(array)); }
};

void addOptions(FuzzInput& in, Call& call, mwSize sites, mwSize labels) {
  static const char* names[] = {"Moves",   "MaxSweeps",    "Init",  "RandomOrder", "Seed",
                                "Verbose", "Connectivity", "Guard", "Scale",       "Truncation",
                                "moves",   "GUARD",        "Solver", "Bogus"};
  static const char* solvers[] = {"auto", "grid", "general", "GRID", "fast"};
  const std::uint32_t count = in.below(4);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t which = in.below(sizeof names / sizeof names[0] + 1);
    if (which == sizeof names / sizeof names[0]) {
      call.add(oddArray(in));  // not a name
    } else {
      call.add(mexhost::makeChar(names[which]));
    }
    const std::string name = which < sizeof names / sizeof names[0] ? names[which] : "";
    const std::uint8_t b = in.byte();
    if (b < 40) {
      call.add(oddArray(in));
    } else if (name == "Moves" || name == "moves") {
      call.add(mexhost::makeChar(b & 1 ? "swap" : "Expansion"));
    } else if (name == "Solver") {
      call.add(mexhost::makeChar(solvers[b % (sizeof solvers / sizeof solvers[0])]));
    } else if (name == "Init") {
      std::vector<double> init(sites);
      for (double& v : init) v = 1 + in.below(static_cast<std::uint32_t>(labels) + 1);
      call.add(mexhost::makeDouble({1, sites}, std::move(init)));
    } else {
      static const double connectivities[] = {4.0, 8.0, 6.0, 26.0};
      const double v = name == "Connectivity" ? connectivities[b & 3] : b < 200 ? b % 4 : value(in);
      call.add(mexhost::makeDouble({1, 1}, {v}));
    }
  }
}

// The marker of the later options, and their names (also in other cases).
constexpr std::uint8_t kLaterOptions = 0xA7;

// A value for Tolerance, TimeLimit or Threads: right ones and wrong ones.
double laterNumber(FuzzInput& in, const std::string& name) {
  static const double tolerances[] = {0.0, 1e-3, 0.5, 10.0, 1e39, 1e300, -1e-3,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity()};
  static const double timeLimits[] = {1e-9, 1e-3, 30.0, std::numeric_limits<double>::infinity(),
                                      0.0,  -1.0, std::numeric_limits<double>::quiet_NaN()};
  static const double threads[] = {1.0, 2.0, 3.0, 8.0, 0.0, 2000.0, 1.5};
  const std::uint8_t b = in.byte();
  if (name == "Tolerance") return tolerances[b % (sizeof tolerances / sizeof tolerances[0])];
  if (name == "TimeLimit") return timeLimits[b % (sizeof timeLimits / sizeof timeLimits[0])];
  return threads[b % (sizeof threads / sizeof threads[0])];
}

// Label costs: a scalar or L costs (sometimes L x L, of another length or
// empty); subsets as L x K columns of 0/1, each a run of labels (sometimes
// empty, of another height, or not 0/1), with K costs or another count.
ArrayPtr labelCosts(FuzzInput& in, mwSize labels) {
  switch (in.byte() % 6) {
    case 0:
      return numeric(in, {1, 1});
    case 1:  // L x L, the plug-ins' table (kept small: its entries are read from the input)
      return numeric(in, {labels <= 64 ? labels : 2, labels});
    case 2:
      return numeric(in, {1, labels + 1});
    case 3:
      return mexhost::makeDouble({0, 0});
    default: {
      const bool column = in.flag();
      return numeric(in, {column ? labels : 1, column ? 1 : labels});
    }
  }
}

ArrayPtr labelSubsets(FuzzInput& in, mwSize labels, mwSize& subsets) {
  subsets = 1 + in.below(3);
  const mwSize rows = in.byte() < 230 ? labels : labels + 1;
  std::vector<double> members(rows * subsets, 0.0);
  for (mwSize k = 0; k < subsets && rows > 0; ++k) {
    const mwSize first = in.below(static_cast<std::uint32_t>(rows));
    const mwSize count = in.below(static_cast<std::uint32_t>(rows - first) + 1);  // 0: empty
    for (mwSize l = first; l < first + count; ++l) members[k * rows + l] = 1.0;
  }
  if (in.byte() >= 240 && !members.empty()) members[0] = 2.0;
  return mexhost::makeNumeric(in.flag() ? mxLOGICAL_CLASS : mxDOUBLE_CLASS, {rows, subsets},
                              std::move(members));
}

// Up to three Name, Value pairs of the later options after `inputs`, when
// the input carries the marker there.
void addLaterOptions(FuzzInput& in, Call& call, std::vector<const mxArray*>& inputs,
                     mwSize labels) {
  if (in.byte() != kLaterOptions) return;
  static const char* names[] = {"Tolerance",    "TimeLimit",       "Threads",  "LabelCost",
                                "LabelSubsets", "LabelSubsetCost", "tolerance", "LABELCOST"};
  mwSize subsets = 1;
  const std::uint32_t count = 1 + in.below(3);
  for (std::uint32_t k = 0; k < count; ++k) {
    const char* name = names[in.below(sizeof names / sizeof names[0])];
    std::string canonical(name);
    if (canonical == "tolerance") canonical = "Tolerance";
    if (canonical == "LABELCOST") canonical = "LabelCost";
    call.add(mexhost::makeChar(name));
    if (in.byte() < 20)
      call.add(oddArray(in));
    else if (canonical == "LabelCost")
      call.add(labelCosts(in, labels));
    else if (canonical == "LabelSubsets")
      call.add(labelSubsets(in, labels, subsets));
    else if (canonical == "LabelSubsetCost")
      call.add(numeric(in, {1, in.byte() < 230 ? subsets : subsets + 1}));
    else
      call.add(mexhost::makeDouble({1, 1}, {laterNumber(in, canonical)}));
    inputs.push_back(call.owned[call.owned.size() - 2].get());
    inputs.push_back(call.owned.back().get());
  }
}

// Whether the call ran with the guard on, read from the inputs it was given
// (name-value pairs after the third input; the last 'Guard' counts): on
// unless a 'Guard' is followed by a value that is not a non-zero scalar.
bool guardOn(const std::vector<const mxArray*>& inputs) {
  bool on = true;
  for (std::size_t k = 3; k + 1 < inputs.size(); k += 2) {
    if (mxGetClassID(inputs[k]) != mxCHAR_CLASS) continue;
    char name[16] = {};
    if (mxGetString(inputs[k], name, sizeof name) != 0) continue;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "guard") continue;
    const mxArray* value = inputs[k + 1];
    on = !mxIsSparse(value) && mxGetClassID(value) != mxCHAR_CLASS &&
         mxGetNumberOfElements(value) == 1 && mexhost::valuesOf(value)[0] != 0.0;
  }
  return on;
}

void check(const std::vector<const mxArray*>& inputs, int nlhs, const mexhost::CallResult& r) {
  FUZZ_CHECK(r.results[0] != nullptr);
  const mxArray* unary = inputs[0];
  const bool graph = mxIsSparse(inputs[1]);
  const std::vector<mwSize> dims = mexhost::extentsOf(unary);
  const std::size_t labels = graph ? dims[0] : dims.size() >= 3 ? dims.back() : 1;
  std::vector<mwSize> expected = graph ? std::vector<mwSize>{dims[1], 1}
                                 : dims.size() == 4
                                     ? std::vector<mwSize>{dims[0], dims[1], dims[2]}
                                     : std::vector<mwSize>{dims[0], dims[1]};
  // A volume of one plane has H x W labels: the host drops a trailing 1.
  if (expected.size() == 3 && expected[2] == 1) expected.pop_back();
  FUZZ_CHECK(mexhost::extentsOf(r.results[0].get()) == expected);
  for (double v : mexhost::valuesOf(r.results[0].get()))
    FUZZ_CHECK(v >= 1 && v <= labels && v == std::trunc(v));
  if (nlhs < 3) return;
  // The grid solver runs on grids (images and volumes) only.
  const std::string solver = mexhost::textOf(mexhost::fieldOf(r.results[2].get(), "Solver"));
  FUZZ_CHECK(solver == "general" || (solver == "grid" && !graph));
  const std::string stop = mexhost::textOf(mexhost::fieldOf(r.results[2].get(), "StopReason"));
  FUZZ_CHECK(stop == "converged" || stop == "sweep_limit" || stop == "tolerance" ||
             stop == "time_limit");
  const double energy = mexhost::valuesOf(r.results[1].get())[0];
  const double before = mexhost::valuesOf(mexhost::fieldOf(r.results[2].get(), "EnergyBefore"))[0];
  FUZZ_CHECK(!std::isnan(energy));
  if (guardOn(inputs) && !std::isnan(before)) FUZZ_CHECK(energy <= before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t counts = in.byte();
  const int nlhs = (counts & 0x30) == 0 ? static_cast<int>(in.below(5)) : 3;
  mwSize h = in.below(6), w = in.below(7), labels = in.below(9);
  // One input in 16 (by the bits of the first byte that nothing else reads)
  // has many labels over at most four sites: up to 20,000 for the families,
  // up to 600 for a table (whose entries are part of the input). Work that
  // grows faster than the problem (a check in L^3, a sweep of L^2 empty swap
  // moves) then shows up as a timeout.
  const bool manyLabels = (counts & 0x0F) == 0x0F;
  if (manyLabels) {
    h = 1 + h % 2;
    w = 1 + w % 2;
    labels = 9 + in.below(20000);
  }
  // One grid input in eight is a volume of 1 to 4 planes (bits of the byte
  // whose lowest bit chooses the graph form).
  const std::uint8_t shape = in.byte();
  const bool graph = (shape & 1) != 0;
  const bool volume = !graph && (shape & 0x0E) == 0x0E;
  const mwSize d = volume ? 1 + in.below(4) : 1;
  Call call;

  // Unary: the form Pairwise selects, sometimes another.
  if (in.byte() < 12)
    call.add(oddArray(in));
  else if (graph)
    call.add(numeric(in, {labels, h * w}));
  else if (volume)
    call.add(numeric(in, {h, w, d, labels}));
  else
    call.add(numeric(in, {h, w, labels}));

  // Pairwise.
  const std::uint8_t form = in.byte() % 7;
  if (graph && form < 5)
    call.add(sparse(in, h * w, h * w));
  else if (form == 0)
    call.add(mexhost::makeDouble({0, 0}));
  else if (form == 1)
    call.add(numeric(in, {1, 1}));
  else if (volume && (form == 2 || form == 3))
    call.add(numeric(in, {h, w, d, form == 2 ? mwSize{3} : mwSize{13}}));
  else if (form == 2 || form == 5)
    call.add(numeric(in, {h, w, 2}));
  else if (form == 3)
    call.add(numeric(in, {h, w, 4}));
  else
    call.add(oddArray(in));

  // PairCost.
  static const char* families[] = {"potts", "Linear", "quadratic", "cubic"};
  const std::uint8_t cost = in.byte();
  if (cost < 100 && !(manyLabels && labels > 600))
    call.add(numeric(in, {labels, labels}));
  else if (cost < 230)
    call.add(mexhost::makeChar(families[cost % 4]));
  else
    call.add(oddArray(in));

  addOptions(in, call, h * w * d, labels);
  std::vector<const mxArray*> inputs;
  for (const ArrayPtr& a : call.owned) inputs.push_back(a.get());
  if ((counts & 0xC0) == 0) inputs.resize(in.below(static_cast<std::uint32_t>(inputs.size()) + 1));
  addLaterOptions(in, call, inputs, labels);

  const mexhost::CallResult r = mexhost::call(mexFunction, nlhs, inputs);
  if (r.error) {
    FUZZ_CHECK(!r.error->empty() && r.errorId.rfind("ebq_label:", 0) == 0);
    return 0;
  }
  check(inputs, nlhs, r);
  return 0;
}

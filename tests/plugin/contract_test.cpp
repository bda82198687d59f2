// The argument contract, the results, the single-site shortcut and the
// multi-site run, seen through mexFunction of the plug-in under test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "alloc_faults.h"
#include "plugin_harness.h"

using ebq::plugin::IN_CHANNEL1;
using ebq::plugin::IN_CLASS;
using ebq::plugin::IN_GUIDED_IMAGE;
using ebq::plugin::IN_LABELCOST;
using ebq::plugin::IN_PAIRWISE;
using ebq::plugin::IN_UNARY;
using mexhost::makeDouble;
using mexhost::makeShapeOnly;
using mexhost::makeSingle;
using mexhost::makeSparse;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The shift is done in mwSize because 1 << 31 does not fit a 32-bit int. The value is 2147483648,
// so an extent of this size is the smallest one the size checks must refuse.
constexpr mwSize kTooMany = mwSize{1} << 31;  // one more than 2^31 - 1

// The messages are compared by exact equality, so a changed word in the plug-in's text fails the
// tests that use them.
const char kFlagMessage[] = "ExpansionFlag must be a non-empty full array of class DOUBLE";
// The upper bound 3 follows from the four labels of baseProblem(); changing its label count would
// change the expected text.
const char kRangeMessage[] = "Class values must be label numbers from 0 to 3";
const char kNoLabelMessage[] =
    "Class values must be label numbers, but Unary term has no rows: there is no label";

// Six sites (3 x 2), four labels.
Problem baseProblem() { return ebqtest::imageProblem(3, 2, 4, 7); }

// What a fault can change about the call itself, as opposed to its inputs. The defaults ask for
// all three results.
struct CallShape {
  int nlhs = 3;
  int nrhs = -1;  // all the inputs
};

// One way to break an otherwise accepted call. apply edits the inputs, the call shape or both in
// place, and message is the full text expected when this is the first fault present.
struct Fault {
  const char* name;
  std::function<void(Arguments&, CallShape&)> apply;
  std::string message;
};

// The faults in the order of the checks, one per check; later faults on the
// same input are overwritten by earlier ones when applied last to first.
std::vector<Fault> faultsInCheckOrder() {
  // Plain local ints, so that the closures below can hold copies; the closures outlive this
  // function inside the returned vector.
  const int required = pluginUnderTest.requiredInputs;
  const int channels = pluginUnderTest.channelCount;
  const char kImage[] = "Guided image must be a matrix of class SINGLE";
  std::vector<Fault> f;
  f.push_back({"input count", [=](Arguments&, CallShape& c) { c.nrhs = required - 1; },
               pluginUnderTest.inputCountMessage});
  // The flag is optional, so nrhs must be raised to include its slot or the empty array would not
  // be passed. When the input count fault is applied afterwards, it replaces this nrhs again.
  f.push_back({"empty flag",
               [](Arguments& a, CallShape& c) {
                 a.slot(flagPosition()) = makeDouble({0, 1});
                 c.nrhs = flagPosition() + 1;
               },
               kFlagMessage});
  f.push_back({"four outputs", [](Arguments&, CallShape& c) { c.nlhs = 4; },
               "At most three outputs are allowed."});
  // The extents, 6 x 1, are right for six sites, so the class of the array is the only thing wrong
  // with it.
  f.push_back({"Class single",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_CLASS) = makeSingle({6, 1});
               },
               "Class must be a vector of class DOUBLE"});
  f.push_back({"Class sparse",
               [](Arguments& a, CallShape&) { a.slot(IN_CLASS) = makeSparse(6, 1, {}); },
               "Class must be a full vector, not a sparse one"});
  // Four doubles in a full array: it passes the class and sparse checks and fails only for being
  // neither a row nor a column.
  f.push_back({"Class 2x2",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_CLASS) = makeDouble({2, 2});
               },
               "Class must be a vector"});
  // The first two extents and the class are the accepted ones; the third extent alone makes it no
  // matrix.
  f.push_back({"Unary 3-D",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_UNARY) = makeSingle({4, 6, 2});
               },
               "Unary term must be a matrix of class SINGLE"});
  f.push_back({"Labelcost double",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_LABELCOST) = makeDouble({4, 4});
               },
               "Labelcost term must be a matrix of class SINGLE"});
  f.push_back({"GuidedImage double",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_GUIDED_IMAGE) = makeDouble({1, 6});
               },
               kImage});
  // One fault per channel image, and none for a plug-in without channels. c is captured by value
  // because the closure runs after the loop has ended. The expected text is the guided image's, so
  // it does not tell which of the images was refused.
  for (int c = 0; c < channels; ++c)
    f.push_back({"channel double",
                 [c](Arguments& a, CallShape&) {
                   a.slot(IN_CHANNEL1 + c) = makeDouble({6, 1});
                 },
                 kImage});
  // An array with extents but no values to match, since 2^31 doubles would take 16 GiB. It is
  // still a double vector, so the earlier Class checks pass, and the limit has to be reported
  // before any value is read.
  f.push_back({"Class too long",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_CLASS) = makeShapeOnly(mxDOUBLE_CLASS, {1, kTooMany});
               },
               "Class must have at most 2147483647 rows, columns and elements"});
  f.push_back({"Unary too many rows",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_UNARY) = makeShapeOnly(mxSINGLE_CLASS, {kTooMany, 6});
               },
               "Unary term must have at most 2147483647 rows, columns and elements"});
  f.push_back({"Labelcost too many columns",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_LABELCOST) = makeShapeOnly(mxSINGLE_CLASS, {4, kTooMany});
               },
               "Labelcost must have at most 2147483647 rows, columns and elements"});
  // Each extent fits in 32 bits, but the product is 65536 * 65536 = 4294967296. A product taken in
  // 32 bits would wrap to 0, so this case needs the element count computed in a wider type.
  f.push_back({"GuidedImage too many elements",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_GUIDED_IMAGE) = makeShapeOnly(mxSINGLE_CLASS, {65536, 65536});
               },
               "Guided image must have at most 2147483647 rows, columns and elements"});
  for (int c = 0; c < channels; ++c)
    f.push_back({"channel too many rows",
                 [c](Arguments& a, CallShape&) {
                   a.slot(IN_CHANNEL1 + c) = makeShapeOnly(mxSINGLE_CLASS, {kTooMany, 1});
                 },
                 "Channel images must have at most 2147483647 rows, columns and elements"});
  // From here on the sizes are small but disagree with the six columns of Unary: seven guide
  // values, then five channel values, then seven Class values.
  f.push_back({"GuidedImage size",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_GUIDED_IMAGE) = makeSingle({1, 7});
               },
               "Size of the guided image must match the number of pixels"});
  for (int c = 0; c < channels; ++c)
    f.push_back({"channel size",
                 [c](Arguments& a, CallShape&) {
                   a.slot(IN_CHANNEL1 + c) = makeSingle({5, 1});
                 },
                 "Size of every channel image must match the number of pixels"});
  f.push_back({"Class size",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_CLASS) = makeDouble({1, 7});
               },
               "Class size does not match cols in Unary term."});
  // Four rows match the four labels; the fifth column makes it not square.
  f.push_back({"Labelcost 4x5",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_LABELCOST) = makeSingle({4, 5});
               },
               "Labelcost is not symmetric or does not match rows in Unary term."});
  // The size of Pairwise is checked before its kind: this sparse 6 x 7 is refused for its size,
  // and the full 6 x 6 of the next fault, which has the right size, for not being sparse.
  f.push_back({"Pairwise 6x7",
               [](Arguments& a, CallShape&) { a.slot(IN_PAIRWISE) = makeSparse(6, 7, {}); },
               "Pairwise is not symmetric or does not match cols in Unary term."});
  f.push_back({"Pairwise full",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_PAIRWISE) = makeDouble({6, 6});
               },
               "Pairwise must be a sparse matrix of class DOUBLE"});
  // The fifth site asks for label 4, one above the largest label 3. This is the one fault in the
  // list that depends on an input's values, and it comes after all the size and class faults.
  f.push_back({"Class value 4",
               [](Arguments& a, CallShape&) {
                 a.slot(IN_CLASS) = makeDouble({6, 1}, {0, 1, 2, 3, 4, 0});
               },
               kRangeMessage});
  return f;
}

// Round k leaves out the first k faults, so it shows both that check k fires and that it fires
// before the later ones. In round 4, for example, the sparse Class is written last and replaces
// the 2 x 2, too long, wrong size and value 4 versions of that slot. The extra round k == size()
// applies nothing and must succeed, which shows that the base problem itself is accepted.
TEST(CheckOrder, EveryCheckReportsItsMessageBeforeTheLaterOnes) {
  const std::vector<Fault> faults = faultsInCheckOrder();
  for (std::size_t k = 0; k <= faults.size(); ++k) {
    // Every fault from k on is present; the first of them must be reported.
    Arguments args(baseProblem());
    CallShape shape;
    // i is compared before it is decremented, so the body sees size() - 1 down to k and the
    // unsigned index cannot run below zero, even for k = 0. Going downwards makes fault k the last
    // writer of its slot.
    for (std::size_t i = faults.size(); i-- > k;) faults[i].apply(args, shape);
    const mexhost::CallResult result = args.run(shape.nlhs, shape.nrhs);
    if (k == faults.size()) {
      // The streamed operand is evaluated only if the expectation fails, and then the error is
      // present, so the dereference is valid.
      EXPECT_FALSE(result.error) << *result.error;
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(result.error) << faults[k].name;
    EXPECT_EQ(*result.error, faults[k].message) << faults[k].name;
    EXPECT_EQ(result.errorId, errorId("badInput")) << faults[k].name;
    // A refused call must not have created any array, so the checks have to run before the results
    // are made.
    EXPECT_EQ(result.arraysCreated, 0) << faults[k].name;
  }
}

// The flag is supplied, so one input more than required is a legal call. The counts tried lie on
// both sides of the two legal ones: with five required inputs they are 0, 1, 4, 7 and 8.
TEST(CheckOrder, WrongInputCounts) {
  const int required = pluginUnderTest.requiredInputs;
  Arguments args(baseProblem(), 1.0);
  for (int count : {0, 1, required - 1, required + 2, required + 3}) {
    const mexhost::CallResult result = args.run(3, count);
    ASSERT_TRUE(result.error) << count;
    EXPECT_EQ(*result.error, pluginUnderTest.inputCountMessage) << count;
    EXPECT_EQ(result.errorId, errorId("badInput")) << count;
  }
}

// Inputs refused beyond the one fault per check above.
TEST(Refusals, BadInputsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(Arguments&)> apply;
    const char* message;
  };
  // Puts the value at the third site and keeps the other five in range, so the refusal can come
  // from that value alone. Among the values used below, 4.5 truncates to 4, just past the last
  // label, while 1e10 and -3e9 lie outside a 32-bit int, where converting before the range check
  // would be undefined.
  auto classWith = [](double value) {
    return [value](Arguments& a) { a.slot(IN_CLASS) = makeDouble({6, 1}, {0, 1, value, 3, 0, 0}); };
  };
  // Takes a plain function pointer, to which the captureless lambdas below convert. The array is
  // made when the case is applied, so each application gets its own.
  auto flag = [](mexhost::ArrayPtr (*make)()) {
    return [make](Arguments& a) { a.slot(flagPosition()) = make(); };
  };
  const std::vector<Case> cases = {
      {"Class -1", classWith(-1.0), kRangeMessage},
      {"Class 4.5", classWith(4.5), kRangeMessage},
      {"Class NaN", classWith(kNaN), kRangeMessage},
      {"Class Inf", classWith(INFINITY), kRangeMessage},
      {"Class 1e10", classWith(1e10), kRangeMessage},
      {"Class -3e9", classWith(-3e9), kRangeMessage},
      {"flag single", flag([] {
         return makeSingle({1, 1}, {1.0f});
       }),
       kFlagMessage},
      {"flag sparse", flag([] {
         return makeSparse(1, 1, {{0, 0, 1.0}});
       }),
       kFlagMessage},
      {"flag 1x0", flag([] {
         return makeDouble({1, 0});
       }),
       kFlagMessage},
      {"flag int32", flag([] {
         return mexhost::makeArray(mxINT32_CLASS, {1, 1});
       }),
       kFlagMessage},
      {"Pairwise full single",
       [](Arguments& a) {
         a.slot(IN_PAIRWISE) = makeSingle({6, 6});
       },
       "Pairwise must be a sparse matrix of class DOUBLE"},
      {"Unary without rows",
       [](Arguments& a) {
         // Labelcost shrinks to 0 x 0 along with Unary. Left at 4 x 4 it would be refused first
         // for not matching the rows of Unary.
         a.slot(IN_UNARY) = makeSingle({0, 6});
         a.slot(IN_LABELCOST) = makeSingle({0, 0});
       },
       kNoLabelMessage},
  };
  for (const Case& c : cases) {
    // Fresh inputs for each case, so no fault carries over to the next.
    Arguments args(baseProblem());
    c.apply(args);
    const mexhost::CallResult result = args.run();
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(*result.error, c.message) << c.name;
    EXPECT_EQ(result.errorId, errorId("badInput")) << c.name;
  }
}

// One site: unary is one column; the other inputs play no part.
Arguments singleSite(std::vector<float> costs, std::vector<mwSize> classExtents,
                     std::vector<double> classValues) {
  Problem p;
  // The label count follows from the number of costs, which form the single column of Unary.
  p.numLabels = static_cast<int>(costs.size());
  p.numSites = 1;
  p.classValues = {0};
  p.unary = costs;
  p.guide = {0};
  for (auto& channel : p.channels) channel = {0};
  Arguments args(p);
  // Replaces the one-element Class built from the problem, so that a test can pass an empty Class
  // or one with more values than sites.
  args.slot(IN_CLASS) = makeDouble(classExtents, classValues);
  return args;
}

// Two ways to have nothing to start from: a 1 x 0 Class, and a Unary with no rows. The second must
// be reported as a missing label and not as a value out of range, because no range exists.
TEST(Refusals, SingleSiteWithoutAnyLabelOrInitialLabel) {
  const mexhost::CallResult empty = singleSite({1, 2}, {1, 0}, {}).run();
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(*empty.error, "Class must not be empty");

  // Without labels no value names one, also not -0.5, which truncates to 0.
  for (double value : {0.0, -0.5}) {
    Arguments noLabels = singleSite({}, {1, 1}, {value});
    // Written out as 0 x 1 so that the input still has one column, hence one site, although it
    // holds no values.
    noLabels.slot(IN_UNARY) = makeSingle({0, 1});
    const mexhost::CallResult none = noLabels.run();
    ASSERT_TRUE(none.error) << value;
    EXPECT_EQ(*none.error, kNoLabelMessage) << value;
  }
}

// The label changes only for a strictly smaller cost. With costs 3, 1, 1 a start at 0 moves to
// label 1, the first of the two cheapest, while a start at 2 already costs 1 and stays. NaN
// compares false with everything: a start on a NaN cost is kept, and a NaN elsewhere is passed
// over, so 2, NaN, 1 from label 0 ends at label 2.
TEST(SingleSite, SmallestCostWithTheInitialLabelWinningTies) {
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> costs;
    std::vector<double> classValues;  // a row vector
    // The expected results in output order: the chosen label, the cost of the initial label and
    // the cost of the chosen one. The costs are singles widened to double, hence 0.1f and not 0.1
    // in the cases.
    double label, before, after;
  };
  const std::vector<Case> cases = {
      {{3, 1, 1}, {0}, 1, 3, 1},
      {{3, 1, 1}, {2}, 2, 1, 1},
      {{2, 2}, {1}, 1, 2, 2},
      {{3, 1, 1}, {1.9}, 1, 1, 1},
      {{3, 1, 1}, {-0.5}, 1, 3, 1},
      {{5, 1, 1}, {0, 9, -3}, 1, 5, 1},  // only the first value is used
      {{0.25f, 0.1f}, {0}, 1, 0.25, static_cast<double>(0.1f)},
      {{nanf, 1}, {0}, 0, kNaN, kNaN},
      {{2, nanf, 1}, {0}, 2, 2, 1},
      {{2, nanf, 1}, {1}, 1, kNaN, kNaN},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const mexhost::CallResult r =
        singleSite(c.costs, {1, c.classValues.size()}, c.classValues).run();
    ASSERT_FALSE(r.error) << "case " << i << ": " << *r.error;
    EXPECT_EQ(mexhost::valuesOf(r.results[0].get()), std::vector<double>{c.label}) << "case " << i;
    const double before = mexhost::valuesOf(r.results[1].get())[0];
    const double after = mexhost::valuesOf(r.results[2].get())[0];
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
    if (std::isnan(c.before)) {
      EXPECT_TRUE(std::isnan(before) && std::isnan(after)) << "case " << i;
    } else {
      EXPECT_EQ(before, c.before) << "case " << i;
      EXPECT_EQ(after, c.after) << "case " << i;
    }
  }
}

// Asking for fewer results must not change those returned, so each slot is compared with the same
// slot of a full call.
TEST(Results, SlotsFilledForEachNumberOfRequestedResults) {
  const Problem p = baseProblem();
  const mexhost::CallResult all = Arguments(p).run(3);
  ASSERT_FALSE(all.error);
  EXPECT_EQ(mexhost::extentsOf(all.results[0].get()), (std::vector<mwSize>{6, 1}));
  EXPECT_EQ(mexhost::extentsOf(all.results[1].get()), (std::vector<mwSize>{1, 1}));
  EXPECT_EQ(mexhost::extentsOf(all.results[2].get()), (std::vector<mwSize>{1, 1}));
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    const mexhost::CallResult r = Arguments(p).run(nlhs);
    ASSERT_FALSE(r.error) << nlhs;
    // All three arrays are created whatever the number requested; only how many are handed back
    // differs.
    EXPECT_EQ(r.arraysCreated, 3) << nlhs;
    // With nlhs = 0 the host still takes one result, the value it would show as ans, so slot 0
    // must be filled then too.
    ASSERT_EQ(r.results.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
    for (std::size_t slot = 0; slot < r.results.size(); ++slot) {
      ASSERT_NE(r.results[slot], nullptr) << nlhs << " results, slot " << slot;
      EXPECT_EQ(mexhost::valuesOf(r.results[slot].get()),
                mexhost::valuesOf(all.results[slot].get()))
          << nlhs << " results, slot " << slot;
    }
  }
}

struct RunOutcome {
  std::vector<double> labels;
  double before = 0;
  double after = 0;
};

// Throws instead of using ASSERT, which works only in functions returning void. GoogleTest turns
// the exception into a failure of the calling test.
RunOutcome runOk(const Arguments& args) {
  const mexhost::CallResult r = args.run();
  if (r.error) throw std::runtime_error("unexpected error: " + *r.error);
  return {mexhost::valuesOf(r.results[0].get()), mexhost::valuesOf(r.results[1].get())[0],
          mexhost::valuesOf(r.results[2].get())[0]};
}

TEST(Accepted, EveryAcceptedFormOfTheInputsGivesTheSameRun) {
  const Problem p = baseProblem();
  const RunOutcome reference = runOk(Arguments(p));
  // Only entries above the diagonal get new weights, 100 plus the row. An equal run then shows
  // that those entries are not used.
  std::vector<mexhost::SparseEntry> upperChanged = p.pairs;
  for (auto& e : upperChanged)
    if (e.row < e.column) e.value = 100 + e.row;
  // The closures refer to p and upperChanged by reference, so both must stay alive until the loop
  // below is done.
  const std::vector<std::pair<const char*, std::function<void(Arguments&)>>> variants = {
      {"Class as a row",
       [&](Arguments& a) {
         a.slot(IN_CLASS) = makeDouble({1, 6}, p.classValues);
       }},
      {"GuidedImage 2x3",
       [&](Arguments& a) {
         a.slot(IN_GUIDED_IMAGE) = makeSingle({2, 3}, p.guide);
       }},
      {"Labelcost not symmetric",
       [](Arguments& a) {
         // Sixteen different values in the accepted size: the size of Labelcost is checked, but
         // its values must not influence the run.
         a.slot(IN_LABELCOST) =
             makeSingle({4, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
       }},
      {"Pairwise not symmetric above the diagonal",
       [&](Arguments& a) { a.slot(IN_PAIRWISE) = makeSparse(6, 6, upperChanged); }},
      {"Class values truncated toward zero",
       [&](Arguments& a) {
         std::vector<double> values = p.classValues;
         // Moves every value without changing its truncation: 0 becomes -0.9, which truncates to
         // 0, and 2 becomes 2.99, which truncates to 2. Rounding to nearest or flooring would
         // change a label or refuse the input.
         for (double& v : values) v = v == 0 ? -0.9 : v + 0.99;
         a.slot(IN_CLASS) = makeDouble({6, 1}, values);
       }},
  };
  for (const auto& [name, apply] : variants) {
    Arguments args(p);
    apply(args);
    const RunOutcome r = runOk(args);
    EXPECT_EQ(r.labels, reference.labels) << name;
    EXPECT_EQ(r.before, reference.before) << name;
    EXPECT_EQ(r.after, reference.after) << name;
  }
}

// Two sites, four labels, no data costs, guide values equal: the energy is
// the label distance times the weight of the registered pairs.
Problem twoSites(std::vector<mexhost::SparseEntry> pairs) {
  Problem p;
  p.numLabels = 4;
  p.numSites = 2;
  // The starting labels are 0 and 3, a distance of 3, so a pair of weight w starts at an energy of
  // 3w.
  p.classValues = {0, 3};
  p.unary.assign(8, 0.0f);
  p.pairs = std::move(pairs);
  p.guide = {1, 1};
  for (auto& channel : p.channels) channel = {0, 0};
  return p;
}

// Weight 2 below the diagonal gives 3 * 2 = 6; counting the 5 above it as well would give 21. The
// energy afterwards is 0 in each case, because without data costs both sites can share a label for
// free.
TEST(MultiSite, PairsComeFromTheEntriesBelowTheDiagonalOnly) {
  struct Case {
    const char* name;
    std::vector<mexhost::SparseEntry> pairs;
    double before;
  };
  const std::vector<Case> cases = {
      {"asymmetric: 2 below, 5 above", {{1, 0, 2.0}, {0, 1, 5.0}}, 6.0},
      {"weight 0.1 rounded to single", {{1, 0, 0.1}}, static_cast<double>(3.0f * 0.1f)},
      {"entries on and above the diagonal only", {{0, 0, 1.0}, {1, 1, 2.0}, {0, 1, 5.0}}, 0.0},
      {"no entries", {}, 0.0},
  };
  for (const Case& c : cases) {
    const RunOutcome r = runOk(Arguments(twoSites(c.pairs)));
    EXPECT_EQ(r.before, c.before) << c.name;
    EXPECT_EQ(r.after, 0.0) << c.name;
  }
}

// An empty problem is a legal call: the labels come back as an empty 0 x 1 column and both
// energies as 0.
TEST(MultiSite, ZeroSites) {
  Problem p;
  p.numLabels = 3;
  Arguments args(p);
  const mexhost::CallResult r = args.run();
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(mexhost::extentsOf(r.results[0].get()), (std::vector<mwSize>{0, 1}));
  EXPECT_EQ(mexhost::valuesOf(r.results[1].get()), std::vector<double>{0.0});
  EXPECT_EQ(mexhost::valuesOf(r.results[2].get()), std::vector<double>{0.0});
}

// A start above 2^25, where E + 1 rounds back to E: the run still sweeps and
// lowers the energy (it used to return the start untouched).
TEST(MultiSite, ALargeStartingEnergyIsStillOptimised) {
  for (double flag : {0.0, 1.0}) {
    Problem p = ebqtest::imageProblem(4, 3, 5, 2);
    // Every site starts on its label 0, which costs 4e7 there.
    for (int s = 0; s < p.numSites; ++s) {
      p.classValues[s] = 0;
      // Unary holds one column of numLabels values per site, so this is the entry of label 0 at
      // site s. Twelve sites at 4e7 start at about 4.8e8, where neighbouring singles are 32 apart
      // and adding 1 is lost.
      p.unary[static_cast<std::size_t>(s) * p.numLabels] = 4.0e7f;
    }
    const RunOutcome r = runOk(Arguments(p, flag));
    EXPECT_GT(r.before, 33554432.0) << "flag " << flag;
    // A single site left on label 0 would already cost 4e7, so this bound holds only if all of
    // them have moved.
    EXPECT_LT(r.after, 1.0e6) << "flag " << flag;
    for (double label : r.labels) EXPECT_NE(label, 0.0) << "flag " << flag;
    // The reported energy must be that of the returned labels exactly, with no rounding left over
    // from the large start.
    EXPECT_EQ(r.after, static_cast<double>(plainEnergy(p, asLabels(r.labels)))) << "flag " << flag;
  }
}

TEST(MultiSite, EnergiesEqualAPlainEvaluationBitForBit) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    for (double flag : {0.0, 1.0}) {
      const Problem p = ebqtest::imageProblem(4, 3, 5, seed);
      const RunOutcome r = runOk(Arguments(p, flag));
      // Compared without tolerance: plainEnergy has to reach the same single-precision value, so a
      // different order of summation in either place could break this test.
      EXPECT_EQ(r.before, static_cast<double>(plainEnergy(p, asLabels(p.classValues))))
          << "seed " << seed << " flag " << flag;
      for (double label : r.labels) {
        // Labels must be whole numbers within range before they are turned into ints for the
        // evaluation below.
        EXPECT_EQ(label, std::trunc(label));
        EXPECT_TRUE(label >= 0 && label < p.numLabels);
      }
      EXPECT_EQ(r.after, static_cast<double>(plainEnergy(p, asLabels(r.labels))))
          << "seed " << seed << " flag " << flag;
      EXPECT_LE(r.after, r.before) << "seed " << seed << " flag " << flag;
    }
  }
}

// The engine driven directly, as the front-end is meant to drive it.
//
// Pinned compatibility case: this repeats the front-end's set-up on purpose
// (Class as the start, Unary as the data table, the plug-in's guided pair
// cost, one pair per entry below the diagonal, then runExpansion(10) or
// runSwap(10)). What it pins is which engine run ExpansionFlag selects; the
// plug-in's labels are defined as the result of exactly that run, so no
// property of the labels alone tells the two move kinds apart, and the
// engine run itself is the oracle. The energies of the plug-in's results are
// checked against the independent model in EnergiesEqualAPlainEvaluation.
std::vector<double> engineLabels(const Problem& p, bool expansion) {
  ebq::DUvuverovuzizuGeneralGraph optimizer(p.numSites, p.numLabels);
  // The start is written into the optimizer's own labeling before the run, which then improves it
  // in place.
  for (int s = 0; s < p.numSites; ++s) optimizer.labeling[s] = static_cast<int>(p.classValues[s]);
  optimizer.setDataCostTable(p.unary.data());
  // Three channel images mean the gated cost; otherwise the guided cost is set. It has to match
  // the pair cost in the plug-in's description, or the comparison is between two different
  // problems.
  if (pluginUnderTest.channelCount == 3)
    optimizer.setPairCostGatedGuided(guideImagesOf(p));
  else
    optimizer.setPairCostGuided(guideImagesOf(p));
  for (const auto& e : p.pairs)
    if (e.row > e.column)
      optimizer.addNeighborPair(static_cast<int>(e.row), static_cast<int>(e.column),
                                static_cast<float>(e.value));
  if (expansion)
    optimizer.runExpansion(10);
  else
    optimizer.runSwap(10);
  // Copies the labels out, as doubles like the plug-in's result, before the optimizer is
  // destroyed.
  return std::vector<double>(optimizer.labeling, optimizer.labeling + p.numSites);
}

TEST(MultiSite, ExpansionFlagSelectsTheMoveKind) {
  // A problem on which the two move kinds end in different labellings.
  Problem p;
  bool found = false;
  // Stops at the first seed whose two runs differ, and the !found test keeps p at that problem.
  // Without such a problem the comparison below could not tell which move kind ran.
  for (unsigned seed = 1; seed <= 50 && !found; ++seed) {
    p = ebqtest::imageProblem(4, 3, 5, seed);
    found = engineLabels(p, true) != engineLabels(p, false);
  }
  ASSERT_TRUE(found);
  const std::vector<double> expansion = engineLabels(p, true);
  const std::vector<double> swap = engineLabels(p, false);
  // Expansion is expected exactly for flags greater than zero. An absent flag, 0, -1 and NaN mean
  // swap, and 0.5 means expansion, so the flag must not be truncated to an integer first.
  const std::vector<std::pair<std::optional<double>, bool>> cases = {
      {std::nullopt, false}, {0.0, false}, {-1.0, false}, {kNaN, false}, {0.5, true}, {1.0, true}};
  for (const auto& [flag, expectExpansion] : cases) {
    const RunOutcome r = runOk(Arguments(p, flag));
    EXPECT_EQ(r.labels, expectExpansion ? expansion : swap)
        << "flag " << (flag ? std::to_string(*flag) : "absent");
  }
  // Only the first element of the flag counts.
  Arguments twoElements(p);
  twoElements.slot(flagPosition()) = makeDouble({1, 2}, {1.0, 0.0});
  EXPECT_EQ(runOk(twoElements).labels, expansion);
}

// ---- Failures of the run -------------------------------------------------------

TEST(Failures, OptimizerThatCannotBeAllocated) {
  const Arguments args(baseProblem());
  // Armed only after the inputs exist, so that the failure lands inside the plug-in's call.
  failNextNothrowNew();
  const mexhost::CallResult r = args.run();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Not enough memory");
  EXPECT_EQ(r.errorId, errorId("outOfMemory"));
}

// Fails allocation 1, then 2 and so on, one per run, until a run finishes without reaching the
// n-th allocation. Each run must either report lack of memory or return the reference labels; the
// second branch also covers the final run, in which nothing failed.
TEST(Failures, EveryEngineAllocationFailureIsReported) {
  const Problem p = ebqtest::imageProblem(3, 2, 3, 5);
  const RunOutcome reference = runOk(Arguments(p, 1.0));
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100000) << "the run never stopped allocating";
    mexhost::CallResult r;
    bool injected;
    {
      // The inner scope limits the injected failure to this one run, and fired() is read before it
      // ends.
      const auto fault = ebqtest::AllocationFaults::onlyThe(n);
      r = Arguments(p, 1.0).run();
      injected = fault.fired();
    }
    if (r.error) {
      // Two spellings are accepted because an engine exception passes its own text through, with
      // the exclamation mark, while std::bad_alloc is reported without one.
      EXPECT_TRUE(*r.error == "Not enough memory" || *r.error == "Not enough memory!")
          << "allocation " << n << ": " << *r.error;
      EXPECT_EQ(r.errorId, errorId("outOfMemory")) << "allocation " << n;
    } else {
      EXPECT_EQ(mexhost::valuesOf(r.results[0].get()), reference.labels) << "allocation " << n;
    }
    if (!injected) {
      // Ending after only a few rounds would mean the hook hardly saw the engine's allocations,
      // and the test would have proved little.
      EXPECT_GT(n, 10) << "the run allocates through the engine's allocator";
      break;
    }
  }
}

// Ctrl-C (the stand-in's interrupt) after a move of the first sweep, which
// always runs: the call ends with the interrupt message and no results, and
// an uninterrupted call afterwards gives the bits of one before it.
TEST(Failures, InterruptEndsTheRunAndTheNextRunIsUnchanged) {
  // Five labels form 5 * 4 / 2 = 10 pairs, one swap move for each.
  const Problem p = ebqtest::imageProblem(6, 5, 5, 11);  // 10 swap moves per sweep
  for (const std::optional<double> flag : {std::optional<double>(), std::optional<double>(1.0)}) {
    const Arguments args(p, flag);
    const RunOutcome reference = runOk(args);
    for (int polls : {0, 4, 9}) {
      mexhost::interruptAfterPolls(polls);
      const mexhost::CallResult r = args.run();
      ASSERT_TRUE(r.error) << polls;
      EXPECT_EQ(*r.error, "Interrupted (Ctrl-C); no result is returned.");
      EXPECT_EQ(r.errorId, errorId("interrupted"));
      // The first polls calls are answered with no, the next one interrupts, and nothing may ask
      // again after that.
      EXPECT_EQ(r.interruptPolls, polls + 1);
      for (const mexhost::ArrayPtr& result : r.results) EXPECT_EQ(result, nullptr);
    }
    // Nothing is armed here, so this also shows that the earlier interrupt does not carry over to
    // a later call.
    const mexhost::CallResult again = args.run();
    ASSERT_FALSE(again.error) << *again.error;
    EXPECT_GT(again.interruptPolls, 10);
    EXPECT_EQ(mexhost::valuesOf(again.results[0].get()), reference.labels);
    EXPECT_EQ(mexhost::valuesOf(again.results[2].get())[0], reference.after);
  }
}

// A pair cost that throws whatever the current case asks for.
std::function<void()> throwFromPairCost;
// The engine takes a plain function pointer, which cannot carry state, so what to throw comes from
// the global above.
ebq::CostValue throwingPairCost(int, int, int, int, void*) {
  throwFromPairCost();
  return 0.0f;
}

// Has the signature of mexFunction, so the host can call it in its place. It edits a copy of the
// description, leaving the one the other tests use unchanged, and the rest of the call goes
// through the plug-in's normal path.
void throwingEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::plugin::PluginDescription description = pluginUnderTest.description;
  description.pairCost = ebq::PairCostForm::function;
  description.pairCostFunction = throwingPairCost;
  ebq::plugin::runPlugin(description, nlhs, plhs, nrhs, prhs);
}

TEST(Failures, NoExceptionButTheHostErrorLeavesTheEntry) {
  struct Case {
    std::function<void()> thrower;
    const char* message;
    const char* kind;
  };
  // The text of an engine exception is passed on, and the memory message alone selects
  // outOfMemory. Anything else, including the what() of a standard exception or a thrown int, is
  // replaced by one general message.
  const std::vector<Case> cases = {
      {[] { throw ebq::RUVazizazer{"Not enough memory!"}; }, "Not enough memory!", "outOfMemory"},
      {[] { throw std::bad_alloc(); }, "Not enough memory", "outOfMemory"},
      {[] { throw ebq::RUVazizazer{"Pair cost failed"}; }, "Pair cost failed", "failed"},
      {[] { throw std::runtime_error("x"); }, "The optimizer failed for an unknown reason",
       "failed"},
      {[] { throw 7; }, "The optimizer failed for an unknown reason", "failed"},
  };
  Arguments args(baseProblem());
  // These pointers refer to arrays owned by args, which therefore has to outlive the loop.
  const std::vector<const mxArray*> inputs = ebqtest::pointersOf(args.inputs);
  for (const Case& c : cases) {
    throwFromPairCost = c.thrower;
    const mexhost::CallResult r = mexhost::call(throwingEntry, 3, inputs);
    ASSERT_TRUE(r.error) << c.message;
    EXPECT_EQ(*r.error, c.message);
    EXPECT_EQ(r.errorId, errorId(c.kind)) << c.message;
  }
}

}  // namespace

// Fault injection through a plug-in's mexFunction in the stand-in host: for
// every engine allocation k that a call makes, the call is repeated with
// exactly the k-th allocation refused. Each such call must end in the host
// error with the message of what failed ("Not enough memory!" for an array of
// a move's flow network, "Not enough memory" for the optimizer's and the
// neighbourhood's arrays), leave nothing behind (the sanitizer build's leak
// check), and the next call, on freshly made inputs, must give the results of
// a call without faults, bit for bit.
//
// Not covered here: the optimizer object itself is made with
// new (std::nothrow), which does not go through the engine's allocation hook.
//
// Built once per plug-in; EBQ_FAULT_CHANNELS is 0 for Ebbrin, 3 for Quellin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kth_allocation_failure.h"
#include "mexhost.h"
#include "sample_problems.h"

namespace {

constexpr int kChannels = EBQ_FAULT_CHANNELS;

// A width x height image problem, 4-connected, with every input in its
// proper form.
struct Inputs {
  std::vector<mexhost::ArrayPtr> arrays;

  Inputs(int width, int height, int labels, double flag) {
    const int sites = width * height;
    ebqsample::Lcg rng(17);
    std::vector<double> classValues;
    std::vector<float> unary;
    for (int s = 0; s < sites; ++s) {
      classValues.push_back(rng.below(labels));
      for (int l = 0; l < labels; ++l) unary.push_back(rng.eighths(30));
    }
    std::vector<mexhost::SparseEntry> pairs;
    for (int s = 0; s < sites; ++s) {
      const int x = s % height, y = s / height;  // column-major image
      const double w = 0.5 + rng.eighths(2);
      if (x + 1 < height) {
        pairs.push_back({static_cast<mwIndex>(s + 1), static_cast<mwIndex>(s), w});
        pairs.push_back({static_cast<mwIndex>(s), static_cast<mwIndex>(s + 1), w});
      }
      if (y + 1 < width) {
        pairs.push_back({static_cast<mwIndex>(s + height), static_cast<mwIndex>(s), w});
        pairs.push_back({static_cast<mwIndex>(s), static_cast<mwIndex>(s + height), w});
      }
    }
    const mwSize n = static_cast<mwSize>(sites), l = static_cast<mwSize>(labels);
    auto image = [&](int range) {
      std::vector<float> values;
      for (int s = 0; s < sites; ++s) values.push_back(static_cast<float>(rng.below(range)));
      return mexhost::makeSingle({static_cast<mwSize>(height), static_cast<mwSize>(width)}, values);
    };
    arrays.push_back(mexhost::makeDouble({n, 1}, classValues));
    arrays.push_back(mexhost::makeSingle({l, n}, unary));
    arrays.push_back(mexhost::makeSparse(n, n, pairs));
    arrays.push_back(mexhost::makeSingle({l, l}));
    arrays.push_back(image(4));
    for (int c = 0; c < kChannels; ++c) arrays.push_back(image(2));
    arrays.push_back(mexhost::makeDouble({1, 1}, {flag}));
  }

  std::vector<const mxArray*> pointers() const {
    std::vector<const mxArray*> p;
    for (const mexhost::ArrayPtr& a : arrays) p.push_back(a.get());
    return p;
  }
};

struct Outcome {
  std::optional<std::string> error;
  std::vector<std::uint64_t> bits;  // labels, then both energies
};

Outcome callOnFreshInputs(double flag) {
  const Inputs inputs(6, 5, 4, flag);
  const mexhost::CallResult r = mexhost::call(mexFunction, 3, inputs.pointers());
  Outcome o{r.error, {}};
  if (r.error) return o;
  for (const mexhost::ArrayPtr& result : r.results)
    for (double v : mexhost::valuesOf(result.get())) {
      std::uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      o.bits.push_back(b);
    }
  return o;
}

struct Case {
  const char* name;
  double flag;  // ExpansionFlag
};

class PluginFaults : public ::testing::TestWithParam<Case> {};

TEST_P(PluginFaults, EveryAllocationFailureIsReportedAndTheNextCallIsNormal) {
  const double flag = GetParam().flag;
  Outcome normal;
  long allocations = 0;
  {
    ebqfault::KthAllocationFailure counter(0);
    normal = callOnFreshInputs(flag);
    allocations = counter.allocations();
  }
  ASSERT_FALSE(normal.error) << *normal.error;
  ASSERT_GT(allocations, 0);
  long flowFailures = 0;
  for (long k = 1; k <= allocations; ++k) {
    {
      ebqfault::KthAllocationFailure fault(k);
      const Outcome failed = callOnFreshInputs(flag);
      ASSERT_TRUE(fault.fired()) << "k=" << k;
      ASSERT_TRUE(failed.error) << "allocation " << k << " was refused without an error";
      EXPECT_EQ(*failed.error, ebqfault::expectedExhaustionMessage(fault.failedKind()))
          << "k=" << k << ", " << fault.failedBytes() << " bytes";
      flowFailures += ebqfault::isFlowNetworkArray(fault.failedKind()) ? 1 : 0;
    }
    const Outcome after = callOnFreshInputs(flag);
    ASSERT_FALSE(after.error) << "k=" << k << ": " << *after.error;
    EXPECT_EQ(after.bits, normal.bits) << "call after the failure of allocation " << k;
  }
  std::printf("%s: %ld allocations, each refused once (%ld flow network arrays, %ld other)\n", GetParam().name,
              allocations, flowFailures, allocations - flowFailures);
  EXPECT_GT(flowFailures, 0);
  EXPECT_LT(flowFailures, allocations);
}

INSTANTIATE_TEST_SUITE_P(Calls, PluginFaults,
                         ::testing::Values(Case{"expansion", 1.0}, Case{"swap", 0.0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

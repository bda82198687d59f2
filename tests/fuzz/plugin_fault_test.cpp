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
#include <optional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "bits.h"
#include "mexhost.h"
#include "plugin_problems.h"

namespace {

using ebqtest::AllocationFaults;

constexpr int kChannels = EBQ_FAULT_CHANNELS;

struct Outcome {
  std::optional<std::string> error;
  std::vector<std::uint64_t> bits;  // labels, then both energies
};

// A 6 x 5 image problem, 4-connected, 4 labels, every input in its proper
// form, made afresh for every call.
Outcome callOnFreshInputs(double flag) {
  const auto inputs = ebqtest::pluginInputs(ebqtest::imageProblem(6, 5, 4, 17), kChannels, flag);
  const mexhost::CallResult r = mexhost::call(mexFunction, 3, ebqtest::pointersOf(inputs));
  Outcome o{r.error, {}};
  if (r.error) return o;
  for (const mexhost::ArrayPtr& result : r.results)
    for (double v : mexhost::valuesOf(result.get())) o.bits.push_back(ebqtest::bitsOf(v));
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
    const AllocationFaults counter = AllocationFaults::countOnly();
    normal = callOnFreshInputs(flag);
    allocations = counter.allocations();
  }
  ASSERT_FALSE(normal.error) << *normal.error;
  ASSERT_GT(allocations, 0);
  long flowFailures = 0;
  for (long k = 1; k <= allocations; ++k) {
    {
      const AllocationFaults fault = AllocationFaults::onlyThe(k);
      const Outcome failed = callOnFreshInputs(flag);
      ASSERT_TRUE(fault.fired()) << "k=" << k;
      ASSERT_TRUE(failed.error) << "allocation " << k << " was refused without an error";
      EXPECT_EQ(*failed.error, ebqtest::expectedExhaustionMessage(fault.firstFailedKind()))
          << "k=" << k << ", " << fault.firstFailedBytes() << " bytes";
      flowFailures += fault.firstFailedKind() == ebq::AllocationKind::flowNetwork ? 1 : 0;
    }
    const Outcome after = callOnFreshInputs(flag);
    ASSERT_FALSE(after.error) << "k=" << k << ": " << *after.error;
    EXPECT_EQ(after.bits, normal.bits) << "call after the failure of allocation " << k;
  }
  std::printf("%s: %ld allocations, each refused once (%ld flow network arrays, %ld other)\n",
              GetParam().name, allocations, flowFailures, allocations - flowFailures);
  EXPECT_GT(flowFailures, 0);
  EXPECT_LT(flowFailures, allocations);
}

INSTANTIATE_TEST_SUITE_P(Calls, PluginFaults,
                         ::testing::Values(Case{"expansion", 1.0}, Case{"swap", 0.0}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// The small header every layer shares: the index and value types, the cost
// function types, the strided view through which a caller's arrays of costs
// are read in place, and the engine's one exception with its out-of-memory
// test. It includes nothing but <cstdint>, so a front-end or the labelling
// core can use it without the optimizer's header.
#pragma once

#include <cstdint>
#include <exception>

namespace ebq {

// Sites are numbered 0..numSites-1, labels 0..numLabels-1; both are 32-bit.
using SiteIndex = std::int32_t;
using LabelIndex = std::int32_t;

// Every cost, weight, capacity and energy is single precision. Sums and
// products are formed in a fixed order so results are reproducible bit for bit.
using CostValue = float;
using EnergyValue = float;

// ---- Cost functions ------------------------------------------------------------
// A data cost is asked as (site, label); a pair cost as
// (site1, site2, label1, label2), label1 belonging to site1.

using DataCostFunction = CostValue (*)(SiteIndex site, LabelIndex label);
using PairCostFunction = CostValue (*)(SiteIndex site1, SiteIndex site2, LabelIndex label1,
                                       LabelIndex label2);
using DataCostFunctionWithContext = CostValue (*)(SiteIndex site, LabelIndex label, void* context);
using PairCostFunctionWithContext = CostValue (*)(SiteIndex site1, SiteIndex site2,
                                                  LabelIndex label1, LabelIndex label2,
                                                  void* context);

// ---- Strided views -------------------------------------------------------------

// A caller's two-index array of costs, read in place whatever its layout:
// entry (row, column) is
//   values[row * rowStride + column * columnStride],
// the position formed in 64-bit arithmetic, so that no index times a stride
// overflows. Data costs are read as (site, label), pair-cost tables as
// (label1, label2). Some layouts:
//   labels x sites, stored column after column (label fastest):
//     rowStride = numLabels, columnStride = 1;
//   an image of N sites with the labels last (MATLAB's H x W x L):
//     rowStride = 1, columnStride = N;
//   a column-major L x L pair table (MATLAB's): rowStride = 1, columnStride = L.
// Every reader of such an array goes through at(), so the rule lives here.
struct StridedView {
  const CostValue* values = nullptr;
  std::int64_t rowStride = 0;
  std::int64_t columnStride = 0;

  CostValue at(std::int64_t row, std::int64_t column) const {
    return values[row * rowStride + column * columnStride];
  }
};

// ---- Errors ----------------------------------------------------------------------

// The engine's one exception; `message` is a constant, zero-terminated text.
// It is thrown by value and copied like a plain value. Every engine failure
// (misuse and memory exhaustion) and every problem the labelling core
// refuses is reported this way.
struct RUVazizazer {
  const char* message;
};
// The readable name for new code.
using Error = RUVazizazer;

// The two texts of memory exhaustion, different on purpose: the optimizer,
// its neighbourhoods and the labelling core throw kNotEnoughMemory; the flow
// network and the chunk pools hand kFlowNotEnoughMemory to their
// ErrorHandler (which a move turns into an exception).
inline constexpr char kNotEnoughMemory[] = "Not enough memory";
inline constexpr char kFlowNotEnoughMemory[] = "Not enough memory!";

// True when `error` reports memory exhaustion: its message is one of the two
// texts above (compared as text, so a copy of the text counts too). Every
// front-end asks this to choose its out-of-memory report; no caller needs to
// know the texts.
bool isOutOfMemory(const RUVazizazer& error) noexcept;
// The same test for a message that a front-end has kept as text.
bool isOutOfMemory(const char* message) noexcept;

// Receives a constant message when memory runs out. A handler may throw to
// leave the failing operation; if it returns, the caller ends the process.
using ErrorHandler = void (*)(const char* message);

// ErrorHandler that throws RUVazizazer{message}; never returns. Every move
// gives it to its MoveEnergy, so pool exhaustion becomes an exception.
[[noreturn]] void throwingErrorHandler(const char* message);

// Makes the C++ run time's per-thread error state of the calling thread
// exist now. Where the run time is loaded into a host after its start (a
// Python extension, a MEX file), that state is allocated on a thread's first
// exception, and when that allocation fails the C library ends the whole
// process ("cannot allocate memory for thread-local data"). Our memory
// errors are thrown exactly when memory has run out, so every thread that
// may throw one calls this first, while memory is still to be had.
// (The count is kept in a volatile: the function is declared pure, and a
// discarded call would be left out.)
inline void readyThreadForErrors() noexcept {
  volatile int inFlight = std::uncaught_exceptions();
  static_cast<void>(inFlight);
}

}  // namespace ebq

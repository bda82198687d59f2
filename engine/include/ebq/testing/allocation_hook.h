// Fault injection for tests and benchmarks; part of the build tree only
// (never installed).
//
// The hook is asked before every allocation the engine makes, with the
// requested size and what the memory is for; when it answers true the
// allocation fails. Null (the default) disables injection. The kind tells
// how the failure is reported: the flow network's arrays through its
// ErrorHandler ("Not enough memory!"), everything else by the optimizer and
// the neighbourhoods themselves ("Not enough memory").
#pragma once

#include <cstddef>

namespace ebq {

enum class AllocationKind { engine, flowNetwork };

using AllocationFailureHook = bool (*)(std::size_t bytes, AllocationKind kind);
void setAllocationFailureHook(AllocationFailureHook hook) noexcept;

// Asked before the engine starts each helper thread of a move; when it
// answers true the thread is not started, as when the system refuses one
// (the move then runs on the threads it has). Null (the default): every
// start is tried.
using ThreadStartFailureHook = bool (*)();
void setThreadStartFailureHook(ThreadStartFailureHook hook) noexcept;

}  // namespace ebq

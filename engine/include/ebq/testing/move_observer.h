// Instrumentation for tests and benchmarks; part of the build tree only
// (never installed).
//
// When set, the observer is called with false just before and with true just
// after the max-flow computation of every move. Null (the default) costs one
// test per move. The observer is process-wide: set it only while no run is
// going on in another thread.
#pragma once

namespace ebq {

using MoveSolveObserver = void (*)(bool solved);
void setMoveSolveObserver(MoveSolveObserver observer) noexcept;

}  // namespace ebq

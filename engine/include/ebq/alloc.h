// The engine's one way of obtaining heap memory.
//
// Every array, chunk and record the engine allocates comes from
// allocateBytes, which reports failure as a null result (never by an
// exception). Tests may make chosen allocations fail through the hook in
// ebq/testing/allocation_hook.h (not installed).
#pragma once

#include <cstddef>

namespace ebq {

// Returns n bytes (n may be 0) suitably aligned for any type, or null.
void* allocateBytes(std::size_t n) noexcept;
// Frees memory from allocateBytes; null is accepted.
void releaseBytes(void* p) noexcept;

// Typed helper: room for count objects of T, or null when count is negative,
// the byte size overflows, or memory is exhausted. Contents are uninitialised.
template <class T>
T* allocateArray(long long count) noexcept {
  if (count < 0 ||
      static_cast<unsigned long long>(count) > static_cast<std::size_t>(-1) / sizeof(T))
    return nullptr;
  return static_cast<T*>(allocateBytes(static_cast<std::size_t>(count) * sizeof(T)));
}

}  // namespace ebq

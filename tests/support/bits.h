// Bit patterns of floating-point values, for comparing energies bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

namespace ebqtest {

inline std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline float floatFromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Bit for bit, except that any NaN equals any NaN: which operand's payload a
// NaN result carries is not fixed by IEEE 754, and compilers may exchange the
// operands of a commutative operation, so NaN payloads differ between builds.
inline bool sameEnergy(float a, float b) { return (a != a && b != b) || bitsOf(a) == bitsOf(b); }

// A reported double that holds a single-precision energy: it must be exactly
// a float (or NaN) and that float the same energy as `plain`.
inline bool sameEnergy(double reported, float plain) {
  const float r = static_cast<float>(reported);
  if (static_cast<double>(r) != reported && reported == reported) return false;  // not a float
  return sameEnergy(r, plain);
}

}  // namespace ebqtest

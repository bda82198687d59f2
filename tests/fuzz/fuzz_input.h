// Helpers shared by the fuzz targets.
//
// FuzzInput reads a fuzz input as a stream of small decisions. Past the end
// of the input every read returns 0, so every byte string decodes to exactly
// one test case and a shorter input is a simpler case of a longer one.
//
// FUZZ_CHECK reports a broken property and aborts, which libFuzzer records
// as a crash (and keeps the input) and which fails the replay program of the
// plain builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bits.h"

namespace ebqfuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool exhausted() const { return pos_ >= size_; }
  std::size_t remaining() const { return exhausted() ? 0 : size_ - pos_; }

  std::uint8_t byte() { return exhausted() ? 0 : data_[pos_++]; }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }
  // A value in 0..n-1 (n > 0), read from as few bytes as the range needs.
  std::uint32_t below(std::uint32_t n) {
    if (n <= 256) return byte() % n;
    if (n <= 65536) return u16() % n;
    return u32() % n;
  }
  bool flag() { return (byte() & 1) != 0; }
  // The next four bytes as the bit pattern of a float (any value: NaN, inf,
  // subnormal, negative zero).
  float rawFloat() { return ebqtest::floatFromBits(u32()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[noreturn]] inline void fuzzFailure(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::abort();
}

}  // namespace ebqfuzz

#define FUZZ_CHECK(cond)                                            \
  do {                                                              \
    if (!(cond)) ::ebqfuzz::fuzzFailure(__FILE__, __LINE__, #cond); \
  } while (0)

// Every fuzz target defines this libFuzzer entry point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A scratch array from allocateArray that is released however the scope
// ends. It never throws: a failed allocation leaves it empty, and the caller
// decides what to report.
#pragma once

#include "ebq/alloc.h"

namespace ebq {
namespace detail {

template <class T>
class OwnedArray {
 public:
  explicit OwnedArray(long long count) : items_(allocateArray<T>(count)) {}
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;
  ~OwnedArray() { releaseBytes(items_); }

  bool empty() const { return items_ == nullptr; }
  T* get() const { return items_; }
  T& operator[](long long i) const { return items_[i]; }

 private:
  T* items_;
};

}  // namespace detail
}  // namespace ebq

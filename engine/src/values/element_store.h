// One value, or one value per index of a bound index channel. Safe to read and
// write from two threads; the lock is held only for the copy.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kestrum/crt.h"
#include "kestrum/value_channels.h"

namespace kestrum {

class SpinLock {
 public:
  void lock() {
    while (flag_.exchange(true, std::memory_order_acquire))
      while (flag_.load(std::memory_order_relaxed)) {
      }
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

// What became of a write.
enum class Stored { Kept, OutsideRange, NoMemory };

template <class T>
class ElementStore {
 public:
  ElementStore() = default;
  explicit ElementStore(T zero) : scalar_(zero), zero_(zero) {}
  ElementStore(const ElementStore& o) : scalar_(o.Scalar()), zero_(o.zero_), index_(nullptr) {}
  ElementStore& operator=(const ElementStore& o) {
    if (this != &o) {
      T v = o.Scalar();
      std::lock_guard<SpinLock> g(lock_);
      scalar_ = v;
    }
    return *this;
  }

  Zel_FloatChannel* Index() const { return index_; }
  void Bind(Zel_FloatChannel* index) {
    std::lock_guard<SpinLock> g(lock_);
    index_ = index;
  }

  T Get() const {
    if (!index_) return Scalar();
    const std::int32_t i = TruncToInt32(index_->GetFloat());
    std::lock_guard<SpinLock> g(lock_);
    return (i >= 0 && static_cast<std::size_t>(i) < elements_.size()) ? elements_[static_cast<std::size_t>(i)] : zero_;
  }

  // A write outside the range an array may hold, or one it has no memory for, is dropped.
  template <class U>
  Stored Set(U&& v) {
    if (!index_) {
      std::lock_guard<SpinLock> g(lock_);
      scalar_ = std::forward<U>(v);
      return Stored::Kept;
    }
    const std::int32_t i = TruncToInt32(index_->GetFloat());
    if (i < 0 || static_cast<std::size_t>(i) >= kMaxElements) return Stored::OutsideRange;
    const auto at = static_cast<std::size_t>(i);
    std::lock_guard<SpinLock> g(lock_);
    if (at >= elements_.size()) {
      try {
        elements_.resize(at + 1, zero_);
      } catch (const std::bad_alloc&) {
        return Stored::NoMemory;
      }
    }
    elements_[at] = std::forward<U>(v);
    return Stored::Kept;
  }

  // Calls f on the stored value in place (under the lock); null when out of range.
  // The index is read before the lock is taken: the lock covers only the copy.
  template <class F>
  auto With(F&& f) {
    if (!index_) {
      std::lock_guard<SpinLock> g(lock_);
      return f(&scalar_);
    }
    const std::int32_t i = TruncToInt32(index_->GetFloat());
    std::lock_guard<SpinLock> g(lock_);
    return f((i >= 0 && static_cast<std::size_t>(i) < elements_.size()) ? &elements_[static_cast<std::size_t>(i)]
                                                                        : static_cast<T*>(nullptr));
  }

  T Scalar() const {
    std::lock_guard<SpinLock> g(lock_);
    return scalar_;
  }
  std::vector<T> Elements() const {
    std::lock_guard<SpinLock> g(lock_);
    return elements_;
  }
  void SetElements(std::vector<T> v) {
    if (v.size() > kMaxElements) v.resize(kMaxElements);
    std::lock_guard<SpinLock> g(lock_);
    elements_ = std::move(v);
  }

 private:
  mutable SpinLock lock_;
  T scalar_{};
  T zero_{};
  Zel_FloatChannel* index_ = nullptr;
  std::vector<T> elements_;
};

}  // namespace kestrum

// One value, or one value per index of a bound index channel. Safe to read and
// write from two threads; the lock is held only for the copy.
#pragma once

#include <atomic>
#include <mutex>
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

  // Returns false when the write fell outside the range an array may hold.
  template <class U>
  bool Set(U&& v) {
    if (!index_) {
      std::lock_guard<SpinLock> g(lock_);
      scalar_ = std::forward<U>(v);
      return true;
    }
    const std::int32_t i = TruncToInt32(index_->GetFloat());
    if (i < 0 || static_cast<std::size_t>(i) >= kMaxElements) return false;
    const auto at = static_cast<std::size_t>(i);
    std::lock_guard<SpinLock> g(lock_);
    if (at >= elements_.size()) elements_.resize(at + 1, zero_);
    elements_[at] = std::forward<U>(v);
    return true;
  }

  // Calls f on the stored value in place (under the lock); null when out of range.
  template <class F>
  auto With(F&& f) {
    std::lock_guard<SpinLock> g(lock_);
    if (!index_) return f(&scalar_);
    const std::int32_t i = TruncToInt32(index_->GetFloat());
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

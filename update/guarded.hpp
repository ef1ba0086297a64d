#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace velmora::update {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind a mutex. If an exception escapes while the value is held, the lock is marked
// broken and every later access reports kPoisonedLock instead of handing out a value that may be
// half-changed.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs `fn(value)` under the lock; `fn` must not take another Guarded lock.
  template <class Fn>
  auto with(Fn&& fn) -> Result<std::invoke_result_t<Fn, T&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(std::string(kPoisonedLock));
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
        std::forward<Fn>(fn)(value_);
        return {};
      } else {
        return std::forward<Fn>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  Result<T> copy() {
    return with([](T& v) { return v; });
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace velmora::update

#pragma once

#include <utility>

namespace velmora::host::win32 {

// Owns one system handle and gives it back with `Release` when it goes; moves, never copies.
// An empty value (null) is released never.
template <class Handle, auto Release>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Handle{})) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, Handle{});
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Handle get() const { return value_; }
  // For calls that hand out a handle through a pointer; releases what was held.
  Handle* out() {
    reset();
    return &value_;
  }
  explicit operator bool() const { return value_ != Handle{}; }

 private:
  void reset() {
    if (value_ != Handle{}) Release(std::exchange(value_, Handle{}));
  }

  Handle value_{};
};

}  // namespace velmora::host::win32

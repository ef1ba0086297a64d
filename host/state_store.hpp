#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velmora::host {

// Process-wide values shared between the setup step and the commands, one per type.
class StateStore {
 public:
  // Registers a value; a second registration of the same type is ignored (returns false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(typeid(T), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmora::host

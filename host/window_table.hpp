#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace velmora::host {

// A backend's windows by label.
template <class BackendWindow>
using WindowTable = std::map<std::string, std::shared_ptr<BackendWindow>, std::less<>>;

// App::window for every backend: the window of that label while its system window exists.
template <class BackendWindow>
std::shared_ptr<Window> live_window(const WindowTable<BackendWindow>& windows,
                                    std::string_view label) {
  const auto it = windows.find(label);
  if (it == windows.end() || !it->second->alive()) return nullptr;
  return it->second;
}

}  // namespace velmora::host

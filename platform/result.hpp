#pragma once

#include <expected>
#include <string>

namespace velmora {

// Every failure in the program is a text; the page shows it unchanged.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace velmora

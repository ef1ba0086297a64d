#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::net {

// The wait a "Retry-After" value asks for: whole seconds ("120") or an HTTP date, counted from
// `now` (a date already past asks for no wait). nullopt when the value is neither.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value,
                                                     std::chrono::system_clock::time_point now);

}  // namespace velmora::net

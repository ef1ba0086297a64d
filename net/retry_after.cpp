#include "net/retry_after.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/text.hpp"

namespace velmora::net {
namespace {

// More than a day is as good as never; the caller's own time bound decides what that means.
constexpr std::chrono::seconds kLongest = std::chrono::hours(24);

}  // namespace

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value,
                                                     std::chrono::system_clock::time_point now) {
  value = trim_ascii_space(value);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size()) return kLongest;
    return std::min(std::chrono::seconds(seconds), kLongest);
  }
  // libcurl reads the date forms HTTP allows (IMF-fixdate, RFC 850, asctime).
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  // Counted in whole seconds: a date far ahead would overflow the clock's finer ticks.
  const time_t from = std::chrono::system_clock::to_time_t(now);
  if (when <= from) return std::chrono::seconds(0);
  return std::min(std::chrono::seconds(when - from), kLongest);
}

}  // namespace velmora::net

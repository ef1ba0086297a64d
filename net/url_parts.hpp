#pragma once

#include <optional>
#include <string>
#include <string_view>

// The parts of an address that decide a request's proxy, read by libcurl's own URL parser.
namespace velmora::net {

std::string ascii_lower(std::string_view s);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, an IPv6 address without its brackets
  std::string port;    // as written; empty when the address names none
};
// Any scheme is read (a proxy may be "socks5://…"); nullopt without scheme or host.
std::optional<UrlParts> url_parts(const std::string& url);

}  // namespace velmora::net

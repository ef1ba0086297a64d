/*
 * Matches a host against a comma-separated list, cutting one entry off the front per pass and
 * stopping at the first hit.
 */
#include "net/no_proxy.hpp"

#include "net/url_parts.hpp"
#include "platform/text.hpp"

namespace velmora::net {
namespace {

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool host_in_list(std::string_view host, std::string_view list) {
  const std::string name = ascii_lower(without_brackets(host));
  // The star counts only as the whole list; in "*,a.com" it is an ordinary entry.
  if (trim_ascii_space(list) == "*") return true;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string entry = ascii_lower(without_brackets(trim_ascii_space(list.substr(0, comma))));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.starts_with('.')) entry.erase(0, 1);
    // Every name ends with an empty entry, so without this a name with a final dot would match
    // ",,".
    if (entry.empty()) continue;
    if (name == entry) return true;
    // Entry "a.com" takes "x.a.com" but not "xa.com", which has no dot before the suffix. The size
    // test keeps the index from wrapping below zero.
    if (name.size() > entry.size() && name.ends_with(entry) &&
        name[name.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace velmora::net

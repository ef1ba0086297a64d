/*
 * Splits a proxy or bypass list into trimmed, non-empty entries and decides from their text alone,
 * without looking up any name. The proxy choice compares each entry's key with the scheme. The
 * bypass check lowers both sides and matches each pattern against the whole host.
 */
#include "net/windows_proxy_list.hpp"

#include <vector>

#include "net/url_parts.hpp"
#include "platform/text.hpp"

namespace velmora::net {
namespace {

std::vector<std::string> entries(std::string_view list, std::string_view separators) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto end = list.find_first_of(separators);
    const auto entry = trim_ascii_space(list.substr(0, end));
    if (!entry.empty()) out.emplace_back(entry);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return out;
}

// '*' matches any run of characters; everything else itself.
bool glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching restarts behind it:
      // "*ab" on "aab" fails at index 1, then matches from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme) {
  const auto all = entries(list, "; \t");
  std::optional<std::string> any;
  for (const auto& entry : all) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      // Only a fallback: "a:1;https=b:2" gives b:2 for "https" but a:1 for "http".
      if (!any) any = entry;
      continue;
    }
    // Only the key is lowered, so `scheme` must arrive in lower case.
    if (ascii_lower(entry.substr(0, equals)) == scheme) {
      const std::string proxy = entry.substr(equals + 1);
      if (!proxy.empty()) return proxy;
    }
  }
  return any;
}

bool host_bypassed(std::string_view host, std::string_view bypass) {
  const std::string name = ascii_lower(host);
  for (std::string entry : entries(bypass, ";, \t")) {
    entry = ascii_lower(entry);
    if (entry == "<local>") {
      // The colon test keeps out IPv6 addresses such as "::1", which have no dot either.
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    // An entry may carry a scheme ("https://*.corp"); the host decides.
    if (const auto scheme = entry.find("://"); scheme != std::string::npos)
      entry.erase(0, scheme + 3);
    if (glob(entry, name)) return true;
  }
  return false;
}

}  // namespace velmora::net

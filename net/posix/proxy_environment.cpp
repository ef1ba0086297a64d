// The proxy from the environment, read as libcurl reads it: "{scheme}_proxy", its upper-case form
// except HTTP_PROXY (which a web server's CGI can set from a request's "Proxy:" header), then
// all_proxy and ALL_PROXY; no_proxy (or NO_PROXY) names hosts reached directly. The choice is
// made here and handed to libcurl as it is, so that the log names what the request really does.
#include <cstdlib>
#include <optional>

#include "net/no_proxy.hpp"
#include "net/proxy.hpp"
#include "net/url_parts.hpp"

namespace velmora::net {
namespace {

struct Variable {
  std::string name;
  std::string value;
};

std::optional<Variable> variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return Variable{name, value};
}

std::optional<Variable> first_of(std::initializer_list<std::string> names) {
  for (const auto& name : names)
    if (auto found = variable(name)) return found;
  return std::nullopt;
}

}  // namespace

ProxyRoute system_proxy_route(const std::string& url) {
  const auto address = url_parts(url);
  if (!address) return {"", false, "address not understood"};
  if (const auto bypass = first_of({"no_proxy", "NO_PROXY"});
      bypass && host_in_list(address->host, bypass->value))
    return {"", false, bypass->name};
  const std::string own = address->scheme + "_proxy";
  std::string own_upper = own;
  for (char& c : own_upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::optional<Variable> set =
      address->scheme == "http" ? variable(own) : first_of({own, own_upper});
  if (!set) set = first_of({"all_proxy", "ALL_PROXY"});
  if (!set) return {"", false, "no proxy variable set"};
  // Set but empty: no proxy, as libcurl takes it.
  if (set->value.empty()) return {"", false, set->name + " empty"};
  return {set->value, false, set->name};
}

}  // namespace velmora::net

/*
 * Puts proxy addresses and routes into words for logs and failures. Addresses pass through
 * proxy_host_port, which rebuilds them from host and port alone, so a login in one is left out of
 * the text.
 */
#include "net/proxy.hpp"

#include <fmt/format.h>

#include "net/url_parts.hpp"

namespace velmora::net {

std::string proxy_host_port(std::string_view proxy) {
  if (proxy.empty()) return {};
  // A proxy named without a scheme is an HTTP proxy, as libcurl takes it.
  std::string text(proxy);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const auto parts = url_parts(text);
  if (!parts) return {};
  std::string port = parts->port;
  // The scheme added above also leads to 1080, not 80: "proxy.lan" becomes "proxy.lan:1080".
  if (port.empty()) port = parts->scheme == "https" ? "443" : "1080";
  // url_parts strips the brackets, so a colon here marks an IPv6 address; "::1" with port 3128 is
  // written "[::1]:3128".
  const bool ipv6 = parts->host.find(':') != std::string::npos;
  return ipv6 ? fmt::format("[{}]:{}", parts->host, port) : fmt::format("{}:{}", parts->host, port);
}

std::string describe_route(const ProxyRoute& route) {
  if (route.proxy.empty()) return fmt::format("no proxy ({})", route.how);
  const std::string where = proxy_host_port(route.proxy);
  return fmt::format("proxy {} ({})", where.empty() ? "not understood" : where, route.how);
}

std::string describe_proxy_for(const std::string& url) {
  return describe_route(system_proxy_route(url));
}

std::string proxy_refused_text(const ProxyRoute& route) {
  return fmt::format("Proxy {} verlangt eine Anmeldung, die nicht gelingt",
                     proxy_host_port(route.proxy));
}

}  // namespace velmora::net

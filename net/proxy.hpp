#pragma once

#include <string>
#include <string_view>

// Which proxy a request takes: the system's choice for its address. Each system decides in a
// file of its own (posix/: the environment as libcurl reads it; win32/: the user's Internet
// settings); what is shared sits in proxy.cpp.
namespace velmora::net {

struct ProxyRoute {
  // The proxy's address as libcurl takes it (credentials included); empty: straight to the server.
  std::string proxy;
  // The proxy may ask for the logged-on user's own login (Windows: SSPI).
  bool system_login = false;
  // How it was chosen, for the log: "https_proxy", "no_proxy", "Windows settings", …
  std::string how;
};

// The route to `url` as the system's settings give it. Never fails: what cannot be read is direct.
ProxyRoute system_proxy_route(const std::string& url);

// "host:port" of a proxy address, without scheme or credentials; without a port, libcurl's
// default (1080, 443 for an https proxy). Empty when the address cannot be read.
std::string proxy_host_port(std::string_view proxy);

// How a route is logged: "proxy 127.0.0.1:3128 (https_proxy)" or "no proxy (no_proxy)"; never
// with credentials.
std::string describe_route(const ProxyRoute& route);

// The route to `url` described for the log, as the next request to it would take it.
std::string describe_proxy_for(const std::string& url);

// The failure of a request whose proxy wanted a login that could not be given (407).
std::string proxy_refused_text(const ProxyRoute& route);

}  // namespace velmora::net

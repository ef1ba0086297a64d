#pragma once

#include <optional>
#include <string>
#include <string_view>

// How Windows writes its proxy settings (the Internet settings' "ProxyServer" and
// "ProxyOverride", and what a proxy script answers), read without any Windows call so that the
// rules hold the same wherever they are tested.
namespace velmora::net {

// The proxy for an address of `scheme` in a proxy list: "host:port" for every scheme, or
// "http=host:port;https=host:port" per scheme; of several (a script's "a:1; b:2") the first.
// nullopt when the list names none for the scheme.
std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme);

// Whether a bypass list ("*.corp.example;10.*;<local>") names `host`: entries separated by ";",
// "," or spaces, "*" matching any run of characters, "<local>" every name without a dot,
// compared without regard to case.
bool host_bypassed(std::string_view host, std::string_view bypass);

}  // namespace velmora::net

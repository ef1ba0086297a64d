#pragma once

#include <optional>
#include <string>
#include <string_view>

// The system's own store of trusted roots, where it has one that the user or an administrator
// fills (Windows); posix/ and win32/ say which.
namespace velmora::net {

// The store's roots in PEM; nullopt where there is no such store or it cannot be read.
std::optional<std::string> system_store_roots();
// What the log says of a request that only the system's store let through.
std::string_view system_store_note();

}  // namespace velmora::net

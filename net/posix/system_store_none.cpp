// Linux trusts the built-in roots only: the machine's bundle is no store of the user's.
#include "net/system_store.hpp"

namespace velmora::net {

std::optional<std::string> system_store_roots() {
  return std::nullopt;
}
std::string_view system_store_note() {
  return {};
}

}  // namespace velmora::net

#pragma once

#include <string_view>

namespace velmora::net {

// Whether `host` is named by a no_proxy list as libcurl reads one: "*" names every host;
// otherwise entries separated by commas, each a host name (matching it and every name below it,
// a leading dot allowed) or an address, compared without regard to case.
bool host_in_list(std::string_view host, std::string_view list);

}  // namespace velmora::net

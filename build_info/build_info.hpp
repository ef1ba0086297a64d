#pragma once

#include <string_view>

namespace velmora::build_info {

// Fixed at configure time (CMake options VELMORA_VERSION, VELMORA_UPDATE_BASE_URL and
// VELMORA_DEV_SERVER).
extern const std::string_view version;
// Scheme and host, no trailing slash.
extern const std::string_view update_base_url;
// The page's address in development builds (the Vite dev server); empty in every other build.
extern const std::string_view dev_url;

}  // namespace velmora::build_info

#pragma once

#include <string_view>

#include "build_info/build_info.hpp"

namespace velmora::update {

// Fixed at build time (CMake options VELMORA_VERSION and VELMORA_UPDATE_BASE_URL).
inline const std::string_view& LOCAL_VERSION = build_info::version;
inline const std::string_view& UPDATE_BASE_URL = build_info::update_base_url;

}  // namespace velmora::update

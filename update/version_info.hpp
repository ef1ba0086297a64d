#pragma once

#include <string_view>

namespace velmora::update {

// Fixed at build time (CMake options VELMORA_VERSION and VELMORA_UPDATE_BASE_URL).
inline constexpr std::string_view LOCAL_VERSION = VELMORA_VERSION;
inline constexpr std::string_view UPDATE_BASE_URL = VELMORA_UPDATE_BASE_URL;

}  // namespace velmora::update

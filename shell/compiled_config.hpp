#pragma once

#include <string_view>

#include "host/app_config.hpp"

namespace velmora::shell {

inline constexpr std::string_view kIdentifier = "de.tessaline.velmora";
inline constexpr std::string_view kMainWindow = "main";

// The compiled-in application: window "main", the page files and the page's rights.
host::AppConfig make_app_config(host::PageFiles page_files);

}  // namespace velmora::shell

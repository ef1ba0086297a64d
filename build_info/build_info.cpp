/*
 * Turns build macros into constants; constinit guarantees they are set before any dynamic
 * initialiser runs.
 */
#include "build_info/build_info.hpp"

namespace velmora::build_info {

constinit const std::string_view version = VELMORA_VERSION;
constinit const std::string_view update_base_url = VELMORA_UPDATE_BASE_URL;
constinit const std::string_view dev_url = VELMORA_DEV_URL;

}  // namespace velmora::build_info

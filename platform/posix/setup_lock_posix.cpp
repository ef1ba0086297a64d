// There is no setup program on Linux: the install folder's lock is only ever a launcher's.
#include "platform/platform.hpp"

namespace velmora::platform {

bool held_by_setup(const std::filesystem::path&) {
  return false;
}

}  // namespace velmora::platform

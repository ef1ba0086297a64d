#include "update/release_verify.hpp"

namespace velmora::update {

PublicKeys built_in_public_keys() {
  // One string literal per key, written by the build from VELMORA_UPDATE_PUBLIC_KEYS.
  return PublicKeys{
#include "velmora_public_keys.inc"
  };
}

}  // namespace velmora::update

#include "update/trust/build_trust.hpp"
#include "update/trust/release_verify.hpp"

namespace velmora::update {
namespace {

// kTestBuild and kTrustRecord, written by the build (update/CMakeLists.txt); the record is kept
// in the executable even where nothing reads it at run time.
#include "velmora_trust_record.inc"

}  // namespace

PublicKeys built_in_public_keys() {
  // One string literal per key, written by the build from VELMORA_UPDATE_PUBLIC_KEYS.
  return PublicKeys{
#include "velmora_public_keys.inc"
  };
}

bool has_release_keys() {
  return !built_in_public_keys().empty();
}

bool is_test_build() {
  return kTestBuild;
}

std::string_view build_trust_record() {
  return kTrustRecord;
}

}  // namespace velmora::update

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

// What a launcher executable trusts, read from the record its build wrote into it
// (update/build_trust.hpp).
namespace velmora::release {

struct TrustRecord {
  std::string build;  // "release", "test" or "development"
  std::string version;
  std::string server;
  std::vector<std::string> keys;         // minisign public key lines
  std::vector<std::string> authorities;  // SHA-256 of each TLS authority beyond the public roots
};

// The record's text; an unknown line or a missing item is an error.
Result<TrustRecord> parse_trust_record(std::string_view text);

// The record in the executable's ".velmora" section (ELF or PE), read with libbfd.
Result<TrustRecord> read_trust_record(const std::filesystem::path& executable);

// Why a publisher must not ship `record` as a release with exactly the keys `given`, or nothing.
// A test build passes only with `test_build_allowed` (the end-to-end tests publish those).
Status check_launcher_trust(const TrustRecord& record, const std::vector<std::string>& given,
                            std::string_view version, bool test_build_allowed);

}  // namespace velmora::release

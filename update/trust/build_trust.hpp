#pragma once

#include <string_view>

// What this build trusts, as the build wrote it into the executable: a text record in the
// section ".velmora" (ELF and PE alike), one item per line:
//
//   velmora trust 1
//   build release|test|development
//   version V
//   server https://host
//   key RW...            (each public key built in)
//   authority SHA256     (each TLS authority beyond the public roots: a test build's own)
//
// The release tool reads it from the file to refuse an executable that does not trust exactly
// the publisher's keys.
namespace velmora::update {

inline constexpr std::string_view kTrustSection = ".velmora";

// A test build (-DVELMORA_TEST_BUILD=ON) trusts the test key and authority of its build folder;
// it says so in its update log at every start.
bool is_test_build();

// Whether release keys are built in; without them the build installs unsigned updates.
bool has_release_keys();

// The record as built in.
std::string_view build_trust_record();

}  // namespace velmora::update

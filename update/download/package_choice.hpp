#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_manifest.hpp"

namespace velmora::update {

enum class PackageKind { patch, compressed, full };

// One way to the release's executable: what is fetched, and how it becomes the executable.
struct PackageChoice {
  PackageKind kind = PackageKind::full;
  std::string url;
  std::optional<std::uint64_t> size;  // of what is fetched; always given for a package
  std::optional<std::string> sha256;  // of what is fetched
  std::string from;                   // the version a patch applies to

  bool operator==(const PackageChoice&) const = default;
};

// The running executable as the choice sees it: its version and, when a patch for that version
// is listed, the SHA-256 of its file on disk.
struct RunningExecutable {
  std::string version;
  std::optional<std::string> sha256;
};

// Whether a patch is meant for this version, so that the running file is worth hashing.
bool patch_for_version(const UpdateManifest& manifest, std::string_view version);

// The ways to try, in order: the first patch from the running version whose "from_sha256" is
// the running file's, the first compressed executable, then the executable itself.
std::vector<PackageChoice> package_choices(const UpdateManifest& manifest,
                                           const RunningExecutable& running);

// Why the patches for the running version were passed over, when there are any.
std::optional<std::string> passed_over_patch(const UpdateManifest& manifest,
                                             const RunningExecutable& running);

// "patch from 0.2.0, 58629 bytes", "compressed executable, 500257 bytes", "full executable, …".
std::string choice_text(const PackageChoice& choice);

}  // namespace velmora::update

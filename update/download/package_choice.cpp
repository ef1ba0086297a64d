/*
 * Turns a manifest and the running executable's version and digest into an ordered list of
 * downloads to try, and words the log texts about them. package_choices puts at most one patch and
 * one compressed package ahead of the full executable. passed_over_patch runs the same selection
 * again and reads its first entry, so the reason it gives cannot drift from the choice made.
 */
#include "update/download/package_choice.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "update/update_urls.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

bool is_patch_for(const Package& p, std::string_view version) {
  // Only the running version goes through bare_version; the manifest's "from" is compared as it
  // stands.
  return p.from && *p.from == bare_version(version);
}

PackageChoice from_package(PackageKind kind, const Package& p) {
  return {kind, p.url, p.size, p.sha256, p.from.value_or("")};
}

}  // namespace

bool patch_for_version(const UpdateManifest& manifest, std::string_view version) {
  return std::ranges::any_of(manifest.packages,
                             [&](const Package& p) { return is_patch_for(p, version); });
}

std::vector<PackageChoice> package_choices(const UpdateManifest& manifest,
                                           const RunningExecutable& running) {
  std::vector<PackageChoice> choices;
  const auto patch = std::ranges::find_if(manifest.packages, [&](const Package& p) {
    // The digest must be tested for presence first: two unset optionals compare equal, so a patch
    // without "from_sha256" would otherwise match an executable that could not be read.
    return is_patch_for(p, running.version) && running.sha256 && p.from_sha256 == running.sha256;
  });
  if (patch != manifest.packages.end()) choices.push_back(from_package(PackageKind::patch, *patch));
  const auto compressed =
      std::ranges::find_if(manifest.packages, [](const Package& p) { return !p.from; });
  if (compressed != manifest.packages.end())
    choices.push_back(from_package(PackageKind::compressed, *compressed));
  // Added unconditionally, so the list is never empty and passed_over_patch may call front() on
  // it.
  choices.push_back(
      {PackageKind::full, download_url(manifest), manifest.size, manifest.sha256, ""});
  return choices;
}

std::optional<std::string> passed_over_patch(const UpdateManifest& manifest,
                                             const RunningExecutable& running) {
  if (!patch_for_version(manifest, running.version)) return std::nullopt;
  // A usable patch is pushed before anything else, so looking at the first entry is enough.
  if (package_choices(manifest, running).front().kind == PackageKind::patch) return std::nullopt;
  const std::string_view version = bare_version(running.version);
  if (!running.sha256)
    return fmt::format("patch from {} not used: the running executable could not be read", version);
  return fmt::format("patch from {} not used: it is made for another executable (running {})",
                     version, *running.sha256);
}

std::string choice_text(const PackageChoice& choice) {
  std::string what;
  switch (choice.kind) {
    case PackageKind::patch:
      what = fmt::format("patch from {}", choice.from);
      break;
    case PackageKind::compressed:
      what = "compressed executable";
      break;
    case PackageKind::full:
      what = "full executable";
      break;
  }
  if (!choice.size) return what;
  return fmt::format("{}, {} bytes", what, *choice.size);
}

}  // namespace velmora::update

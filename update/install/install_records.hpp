#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_log.hpp"
#include "update/update_manifest.hpp"

// What the start-up check learns from the install protocol's records beside the executable
// before it offers a version: versions that failed or were not what they claimed, and whether
// the folder can take an install at all.
namespace velmora::update {

// The versions of "velmora-skipped-versions.txt" in `dir`, one per line; none when the file is
// missing or unreadable, or is left aside as anything but a small regular file (logged).
std::vector<std::string> skipped_versions(const std::filesystem::path& dir, const UpdateLog& log);
// The versions of "velmora-install-tries.txt": one per try that was rolled back, skipped for good
// or not yet.
std::vector<std::string> rolled_back_versions(const std::filesystem::path& dir,
                                              const UpdateLog& log);
// Appends `version` to that list unless it is already there.
void skip_version(const std::filesystem::path& dir, std::string_view version, const UpdateLog& log);

// The version named by "velmora-installing.txt" in `dir`, when there is one (read as the list
// above is).
std::optional<std::string> installing_version(const std::filesystem::path& dir,
                                              const UpdateLog& log);

// When an install of another version than `local` is under way, the installed build does not
// report the version it was installed as (the served build was not bumped): that version goes
// on the skipped list, so that it is not installed again and again.
void note_installed_build(const std::filesystem::path& dir, std::string_view local,
                          const UpdateLog& log);

// Finishes, at a start that holds the folder's instance lock, an install whose installer no
// longer runs (killed, or the power went), from what it left in `dir`; logs what it did:
// - the installing record names another version than `local`: the new version never took the
//   public name, or was undone; what was kept and the record go ("install: {V} cut off; kept
//   {local}").
// - it names `local` and no previous executable is kept: the install was done ("install:
//   installed {V}").
// - it names `local` with the previous executable kept (left by an installer of an earlier
//   version, which swapped first): the new version has yet to confirm; it
//   does so itself at the page's first message (confirm_good_start). Windows, where the running
//   executable cannot be replaced: the batch is started again for its confirmation wait and
//   restores the previous version unless this start confirms ("install: {V} cut off before its
//   start was confirmed; confirming now"). Elsewhere a second such start that finds
//   the first never confirmed puts the previous executable back in one rename and skips the
//   version ("install: rolled back {V}: no confirmation of a good start after an interrupted
//   install"); the next start is the previous version.
void resolve_interrupted_install(const std::filesystem::path& dir, std::string_view local,
                                 const UpdateLog& log);

// The page's first message has reached the host. The new version an installer started (or one an
// earlier installer swapped in, keeping the previous executable) gives its installer the marker
// "velmora-started"; when no installer is at work any more, the record names `local` and the
// previous executable is kept beside this one at the public name, this start finishes the install
// itself.
void confirm_good_start(const std::filesystem::path& dir, std::string_view local,
                        const UpdateLog& log);

}  // namespace velmora::update

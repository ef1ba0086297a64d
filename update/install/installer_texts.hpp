#pragma once

#include <fmt/format.h>
#include <string>
#include <string_view>

// What both installers (the POSIX script and the Windows batch) write to the update log and how
// long they wait: one list, so the two cannot drift apart. Each script fills in the version and
// the reason with its own variables.
namespace velmora::update {

// How long the installer waits for the running launcher to end and for the new version to
// confirm a good start.
struct InstallerLimits {
  int lock_wait_seconds = 60;
  int confirm_seconds = 30;
};

namespace install_log {

inline constexpr std::string_view kGaveUp =
    "install: gave up waiting for the running launcher to end";
// "install: installed {version}"
inline constexpr std::string_view kInstalled = "install: installed ";
// "install: rolled back {version}: {why}"
inline constexpr std::string_view kRolledBack = "install: rolled back ";

// Why, after the version.
inline constexpr std::string_view kCopyNotKept = "could not keep a copy of the running executable";
inline constexpr std::string_view kNotInPlace = "could not put the new executable in place";
// "install: {version} not installed: {why}": nothing was changed, the version is offered again.
inline constexpr std::string_view kNotInstalled = " not installed: ";
inline constexpr std::string_view kUpdateFileGone = "the update file was gone before the swap";
// Logged before each wait while another program holds the executable or the new file.
inline constexpr std::string_view kHeld =
    "install: the executable or the new file is held by another program; trying again in 1 s";
inline constexpr std::string_view kExited = "new version exited without confirming a good start";
// Followed by the seconds and " s".
inline constexpr std::string_view kSilent = "no confirmation of a good start within ";

}  // namespace install_log

// `text` with the log texts and limits above filled in, and the script's own named arguments
// beside them: both installers fill the shared texts from this one list.
template <typename... Own>
std::string fill_installer_text(std::string_view text, const InstallerLimits& limits,
                                const Own&... own) {
  return fmt::format(fmt::runtime(text), fmt::arg("lock_wait_seconds", limits.lock_wait_seconds),
                     fmt::arg("confirm_seconds", limits.confirm_seconds),
                     fmt::arg("gave_up", install_log::kGaveUp),
                     fmt::arg("installed", install_log::kInstalled),
                     fmt::arg("rolled_back", install_log::kRolledBack),
                     fmt::arg("copy_not_kept", install_log::kCopyNotKept),
                     fmt::arg("not_in_place", install_log::kNotInPlace),
                     fmt::arg("not_installed", install_log::kNotInstalled),
                     fmt::arg("update_file_gone", install_log::kUpdateFileGone),
                     fmt::arg("held", install_log::kHeld), fmt::arg("exited", install_log::kExited),
                     fmt::arg("silent", install_log::kSilent), own...);
}

}  // namespace velmora::update

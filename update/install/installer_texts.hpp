#pragma once

#include <fmt/format.h>
#include <string>
#include <string_view>

#include "update/launcher_exe.hpp"

// What both installers (the POSIX script and the Windows batch) write to the update log and how
// long they wait: one list, so the two cannot drift apart. Each script fills in the version and
// the reason with its own variables.
namespace velmora::update {

// How long the installer waits for the running launcher to end, for the new version's process to
// reach the launcher's own code (a virus scanner's check or a cold disk may hold it up), and then
// for it to confirm a good start.
struct InstallerLimits {
  int lock_wait_seconds = 60;
  int confirm_seconds = 30;
  int launch_seconds = 120;
};

// The verdict: a version whose process ended before confirming this often is not offered again,
// nor one that was tried this often in all, whatever held it up.
inline constexpr int kFailuresToSkip = 2;
inline constexpr int kTriesInAll = 3;
// The words of "velmora-install-tries.txt", one line "{version} {word}" per try that was rolled
// back: the new process ended by itself, or something passing held it up.
inline constexpr std::string_view kFailedTry = "ended";
inline constexpr std::string_view kPassingTry = "held";

namespace install_log {

inline constexpr std::string_view kGaveUp =
    "install: gave up waiting for the running launcher to end";
// "install: installed {version}"
inline constexpr std::string_view kInstalled = "install: installed ";
// "install: rolled back {version}: {why}"
inline constexpr std::string_view kRolledBack = "install: rolled back ";

// Why, after the version.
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
inline constexpr std::string_view kNotLaunched = "new version did not start within ";
inline constexpr std::string_view kHanded = "new version handed over to another launcher";
// After the why: whether the version comes again.
inline constexpr std::string_view kAgain = "; offered again at a later start";
inline constexpr std::string_view kNotAgain = "; not offered again";

}  // namespace install_log

// `text` with the log texts and limits above filled in, and the script's own named arguments
// beside them: both installers fill the shared texts from this one list.
template <typename... Own>
std::string fill_installer_text(std::string_view text, const InstallerLimits& limits,
                                const Own&... own) {
  return fmt::format(
      fmt::runtime(text), fmt::arg("lock_wait_seconds", limits.lock_wait_seconds),
      fmt::arg("confirm_seconds", limits.confirm_seconds),
      fmt::arg("launch_seconds", limits.launch_seconds),
      fmt::arg("failures_to_skip", kFailuresToSkip), fmt::arg("tries_in_all", kTriesInAll),
      fmt::arg("failed_try", kFailedTry), fmt::arg("passing_try", kPassingTry),
      fmt::arg("not_launched", install_log::kNotLaunched), fmt::arg("handed", install_log::kHanded),
      fmt::arg("again", install_log::kAgain), fmt::arg("not_again", install_log::kNotAgain),
      fmt::arg("gave_up", install_log::kGaveUp), fmt::arg("installed", install_log::kInstalled),
      fmt::arg("rolled_back", install_log::kRolledBack),
      fmt::arg("not_in_place", install_log::kNotInPlace), fmt::arg("exited", install_log::kExited),
      fmt::arg("silent", install_log::kSilent),
      fmt::arg("not_installed", install_log::kNotInstalled),
      fmt::arg("update_file_gone", install_log::kUpdateFileGone),
      fmt::arg("held", install_log::kHeld), own...);
}

}  // namespace velmora::update

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "platform/platform.hpp"

// One launcher per install folder. The first start holds the folder's instance lock for its
// whole life (the installer waits on that lock); a later start asks it to come to the front and
// leaves without opening a window.
namespace velmora::shell {

struct InstanceClaim {
  // Another launcher runs from this folder.
  bool other_running = false;
  // Setup or uninstall holds the folder's lock: this start must not run beside it, whose files
  // it is about to replace or delete (nor keep its executable in use while it waits).
  bool setup_at_work = false;
  // Why this launcher, not holding the folder's lock, must not install updates there (logged by
  // the update check); nothing while it holds the lock.
  std::optional<std::string> updates_off;
  std::optional<platform::FileLock> lock;
  // Where later starts ask this launcher to come to the front.
  std::optional<platform::FrontChannel> channel;
};

// Takes the instance lock of the executable's folder. The launcher that gets it removes what a
// crashed download left there, finishes an install cut off there (installer killed, power lost)
// and opens its front channel. A lock file that can be neither
// created nor opened (a folder the user may not write), or that belongs to another user, does
// not stop the start: the launcher then runs unlocked and without updates.
InstanceClaim claim_install_folder(const Result<std::filesystem::path>& exe);

// What a start that finds setup at work tells the user before it leaves.
inline constexpr std::string_view kSetupAtWork =
    "Velmora wird gerade installiert oder deinstalliert. Bitte starten Sie Velmora erneut, wenn "
    "das Setup fertig ist.";

// For a claim that found the lock held: true when this user's launcher running from `folder`
// took the request to come to the front, so this start may end. Otherwise the holder is someone
// else's, or does not answer: the start goes on without updates, and the claim says why.
bool hand_over_to_running_launcher(InstanceClaim& claim, const std::filesystem::path& folder);

// Asks the launcher running from `folder` to come to the front. It may have taken the lock a
// moment ago and not be listening yet, so this tries for about a second.
Status ask_to_come_to_front(const std::filesystem::path& folder);

// From now on each request brings window "main" to the front, on the UI thread.
void serve_front_requests(InstanceClaim& claim, const host::AppHandle& app);

// Window "main" un-minimised, raised and focused; nothing without it.
void bring_main_to_front(host::App& app);

}  // namespace velmora::shell

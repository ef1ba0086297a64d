#pragma once

#include <filesystem>
#include <optional>

#include "host/host.hpp"
#include "platform/platform.hpp"

// One launcher per install folder. The first start holds the folder's instance lock for its
// whole life (the installer waits on that lock); a later start asks it to come to the front and
// leaves without opening a window.
namespace velmora::shell {

struct InstanceClaim {
  // Another launcher runs from this folder.
  bool other_running = false;
  std::optional<platform::FileLock> lock;
  // Where later starts ask this launcher to come to the front.
  std::optional<platform::FrontChannel> channel;
};

// Takes the instance lock of the executable's folder. The launcher that gets it removes what a
// crashed download left there and opens its front channel. A lock file that can be neither
// created nor opened (a folder the user may not write) does not stop the start: the launcher
// then runs unlocked.
InstanceClaim claim_install_folder(const Result<std::filesystem::path>& exe);

// Asks the launcher running from `folder` to come to the front. It may have taken the lock a
// moment ago and not be listening yet, so this tries for about a second.
Status ask_to_come_to_front(const std::filesystem::path& folder);

// From now on each request brings window "main" to the front, on the UI thread.
void serve_front_requests(InstanceClaim& claim, const host::AppHandle& app);

// Window "main" un-minimised, raised and focused; nothing without it.
void bring_main_to_front(host::App& app);

}  // namespace velmora::shell

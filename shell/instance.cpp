#include "shell/instance.hpp"

#include <fmt/format.h>
#include <chrono>
#include <thread>

#include "shell/compiled_config.hpp"
#include "update/download/staged_file.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/update_files.hpp"
#include "update/version_info.hpp"

namespace velmora::shell {

InstanceClaim claim_install_folder(const Result<std::filesystem::path>& exe) {
  InstanceClaim claim;
  if (!exe || !exe->has_parent_path()) return claim;
  const auto folder = exe->parent_path();
  const auto lock_path = folder / update::kInstanceLockName;
  auto lock = platform::FileLock::try_acquire(lock_path);
  if (!lock) {
    claim.updates_off =
        fmt::format("instance lock unavailable ({}): running without updates", lock.error());
    return claim;
  }
  if (!lock->has_value()) {
    claim.setup_at_work = platform::held_by_setup(lock_path);
    claim.other_running = !claim.setup_at_work;
    return claim;
  }
  claim.lock = std::move(**lock);
  // No other launcher runs here now, so no staged file can be in use, and an install that no
  // installer carries on any more is finished from what it left.
  update::remove_stale_staged_files(folder);
  const update::UpdateLog log{update::log_path(exe)};
  // Every start appends to the log; it is cut here, unless an installer may be appending to it.
  if (!update::installer_at_work(folder, log)) update::trim_log(log.file);
  update::resolve_interrupted_install(folder, update::LOCAL_VERSION, log);
  if (auto channel = platform::FrontChannel::open(folder, kIdentifier))
    claim.channel = std::move(*channel);
  return claim;
}

bool hand_over_to_running_launcher(InstanceClaim& claim, const std::filesystem::path& folder) {
  if (!claim.other_running) return false;
  const auto asked = ask_to_come_to_front(folder);
  if (asked) return true;
  claim.other_running = false;
  claim.updates_off = fmt::format(
      "instance lock held by a launcher that does not answer ({}): running without updates",
      asked.error());
  return false;
}

Status ask_to_come_to_front(const std::filesystem::path& folder) {
  using namespace std::chrono_literals;
  Status sent = platform::request_front(folder, kIdentifier);
  // Another user's listener will not change its mind.
  for (int attempt = 1; !sent && sent.error() != platform::kForeignFrontChannel && attempt < 20;
       ++attempt) {
    std::this_thread::sleep_for(50ms);
    sent = platform::request_front(folder, kIdentifier);
  }
  return sent;
}

void serve_front_requests(InstanceClaim& claim, const host::AppHandle& app) {
  if (!claim.channel) return;
  (void)claim.channel->serve([weak = std::weak_ptr<host::App>(app)] {
    if (const auto locked = weak.lock()) locked->post(bring_main_to_front);
  });
}

void bring_main_to_front(host::App& app) {
  if (const auto window = app.window(kMainWindow)) (void)window->set_focus();
}

}  // namespace velmora::shell

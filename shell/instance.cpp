/*
 * Decides by the folder's file lock whether this start runs alone, hands over to a running
 * launcher or goes on without updates. claim_install_folder records the outcome in an
 * InstanceClaim, which the hand-over reads and corrects and serve_front_requests later uses for
 * its channel. The asking and the listening side meet through the same lock path and kIdentifier.
 */
#include "shell/instance.hpp"

#include <fmt/format.h>
#include <chrono>
#include <thread>

#include "shell/compiled_config.hpp"
#include "update/executable_dir.hpp"
#include "update/install/start_steps.hpp"
#include "update/update_files.hpp"

namespace velmora::shell {

InstanceClaim claim_install_folder(const Result<std::filesystem::path>& exe) {
  InstanceClaim claim;
  const auto exe_dir = update::executable_dir(exe);
  if (!exe_dir) return claim;
  const auto& folder = *exe_dir;
  const auto lock_path = folder / update::kInstanceLockName;
  auto lock = platform::FileLock::try_acquire(lock_path);
  if (!lock) {
    claim.updates_off =
        fmt::format("instance lock unavailable ({}): running without updates", lock.error());
    return claim;
  }
  // Success with an empty optional means the lock is held elsewhere; exactly one of the two flags
  // is then set.
  if (!lock->has_value()) {
    claim.setup_at_work = platform::held_by_setup(lock_path);
    claim.other_running = !claim.setup_at_work;
    return claim;
  }
  claim.lock = std::move(**lock);
  update::on_folder_claimed(exe);
  // A channel that fails to open is tolerated: the lock is kept, but later starts get no answer.
  if (auto channel = platform::FrontChannel::open(lock_path, kIdentifier))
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
  const auto lock_file = folder / update::kInstanceLockName;
  Status sent = platform::request_front(lock_file, kIdentifier);
  // Another user's listener will not change its mind.
  for (int attempt = 1; !sent && sent.error() != platform::kForeignFrontChannel && attempt < 20;
       ++attempt) {
    // At most 19 retries, so the waits add up to 19 * 50 ms = 0.95 s.
    std::this_thread::sleep_for(50ms);
    sent = platform::request_front(lock_file, kIdentifier);
  }
  return sent;
}

void serve_front_requests(InstanceClaim& claim, const host::AppHandle& app) {
  if (!claim.channel) return;
  (void)claim.channel->serve([weak = std::weak_ptr<host::App>(app)] {
    // The weak pointer keeps the callback from prolonging the app's life; a request after its end
    // is dropped.
    if (const auto locked = weak.lock()) locked->post(bring_main_to_front);
  });
}

void bring_main_to_front(host::App& app) {
  if (const auto window = app.window(kMainWindow)) (void)window->set_focus();
}

}  // namespace velmora::shell

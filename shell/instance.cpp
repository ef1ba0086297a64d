#include "shell/instance.hpp"

#include <chrono>
#include <thread>

#include "shell/app_config.hpp"
#include "update/staged_file.hpp"
#include "update/update_files.hpp"

namespace velmora::shell {

InstanceClaim claim_install_folder(const Result<std::filesystem::path>& exe) {
  InstanceClaim claim;
  if (!exe || !exe->has_parent_path()) return claim;
  const auto folder = exe->parent_path();
  auto lock = platform::FileLock::try_acquire(folder / update::kInstanceLockName);
  if (!lock) return claim;
  if (!lock->has_value()) {
    claim.other_running = true;
    return claim;
  }
  claim.lock = std::move(**lock);
  // No other launcher runs here now, so no staged file can be in use.
  update::remove_stale_staged_files(folder);
  if (auto channel = platform::FrontChannel::open(folder, kIdentifier))
    claim.channel = std::move(*channel);
  return claim;
}

Status ask_to_come_to_front(const std::filesystem::path& folder) {
  using namespace std::chrono_literals;
  Status sent = platform::request_front(folder, kIdentifier);
  for (int attempt = 1; !sent && attempt < 20; ++attempt) {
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

// Plays the launcher on the install road under Wine, built from the real core with the fake host:
// takes the instance lock, confirms a good start when it is a freshly swapped-in version, runs
// the start-up check against the loopback server, downloads the newer build, installs it with
// apply_update and exits as the real launcher does. Each run appends its version to
// "velmora-road-report.txt" beside it.
//
// Test settings come from the environment of the suite: ROAD_CA (PEM file of the test CA),
// ROAD_FAIL_VERSION (a build of that version exits with 1 right after taking the lock) and
// ROAD_HANG_VERSION (a build of that version holds the lock for two minutes, never confirming).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "support/fake_host.hpp"
#include "update/check.hpp"
#include "update/download_worker.hpp"
#include "update/install.hpp"
#include "update/update_files.hpp"
#include "update/version_info.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

std::string environment(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  if (n == 0 || n >= 4096) return {};
  return platform::display(fs::path(std::wstring(buf, n)));
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The skipped-versions rule of the real check, enough for this road: never install a version
// that was rolled back before.
bool skipped(const fs::path& dir, const std::string& version) {
  std::istringstream lines(slurp(dir / update::kSkippedVersionsName));
  for (std::string line; std::getline(lines, line);)
    if (line == version) return true;
  return false;
}

int run() {
  auto exe = platform::current_exe();
  if (!exe) return 3;
  const fs::path dir = exe->parent_path();
  auto lock = platform::InstanceLock::try_take(dir / update::kInstanceLockName);
  if (!lock || !lock->has_value()) return 4;  // another launcher runs here
  if (environment(L"ROAD_FAIL_VERSION") == update::LOCAL_VERSION) return 1;
  if (environment(L"ROAD_HANG_VERSION") == update::LOCAL_VERSION) {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
  }

  (void)platform::append_file(dir / "velmora-road-report.txt",
                              std::string(update::LOCAL_VERSION) + "\n");
  // The launcher confirms once it serves the page; here, once it is up.
  if (platform::metadata_exists(dir / update::kWindowsFiles.old_copy))
    (void)platform::write_file(dir / update::kStartedMarkerName, "");

  auto app = std::make_shared<testing::FakeApp>();
  const std::string ca = slurp(platform::path_from_text(environment(L"ROAD_CA")));
  update::CheckOptions check;
  check.client.extra_ca_pem = {ca};
  auto state = update::make_update_state(update::check_now(*app, check));
  auto pending = state->pending.copy();
  if (!pending || !pending->has_value() || skipped(dir, (*pending)->version)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 0;
  }

  update::DownloadSettings download;
  download.client.extra_ca_pem = {ca};
  update::download_worker(app, **pending, download);
  const auto events = app->events();
  if (events.empty() || events.back().name != "update-ready") return 5;
  const auto ready = nlohmann::json::parse(events.back().payload);
  if (!update::mark_downloaded(*state, ready.at("tmpPath").get<std::string>())) return 6;
  if (!update::apply_update(app, *state, false)) return 7;
  return app->exit_requests == std::vector<int>{0} ? 0 : 8;
}

}  // namespace

int wmain() {
  try {
    return run();
  } catch (...) {
    return 9;
  }
}

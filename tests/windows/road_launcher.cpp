// Plays the launcher on the install road under Wine: the real shell and core with the fake host in
// place of the window. It claims the install folder as the launcher does (a second start asks the
// running one to the front and exits 0), runs the start-up check, then serves the page's commands
// as the page sends them: the boot state (the first command confirms a good start when this is a
// freshly swapped-in version), and with an update on offer the download, its path and the
// install, after which it exits as the real launcher does. Each run that holds the folder and
// has served the first command appends its version to "velmora-road-report.txt" beside it,
// "front" when a later start brought it to the front, and "update-error" with its text when the
// download failed.
//
// Test settings come from the environment of the suite: ROAD_FAIL_VERSION (a build of that
// version exits with 1 right after taking the lock), ROAD_HANG_VERSION (a build of that version
// holds the lock for two minutes, never confirming), ROAD_HOLD_VERSION (a build of that version
// reports "{version} holds" and waits, up to 60 s, for a file "velmora-road-go" beside it before
// it confirms, so that the test can cut its installer off meanwhile), ROAD_LINGER_VERSION (a build
// of that version reports "{version} installs" once it has started the installer and waits for
// the same file before it exits, so that the installer waits for it) and ROAD_WAIT_FOR_FRONT (a
// build with nothing to install waits up to 60 s for a later start to bring it to the front).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "shell/dispatch.hpp"
#include "shell/instance.hpp"
#include "shell/setup.hpp"
#include "support/fake_host.hpp"
#include "update/install/start_steps.hpp"
#include "update/version_info.hpp"

namespace {

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string environment(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  if (n == 0 || n >= 4096) return {};
  return platform::display(fs::path(std::wstring(buf, n)));
}

void report(const fs::path& dir, std::string_view line) {
  (void)platform::append_file(dir / "velmora-road-report.txt", std::string(line) + "\n");
}

// One command as the page sends it; the reply's text, nullopt for an error reply.
std::optional<std::string> command(const std::shared_ptr<testing::FakeApp>& app, std::string name,
                                   nlohmann::json args = nlohmann::json::object()) {
  auto reply = testing::call(shell::dispatch_command, app, std::move(name), std::move(args));
  if (!reply) return std::nullopt;
  return *reply;
}

// Up to 60 s until the test puts "velmora-road-go" beside the launcher.
void wait_for_go(const fs::path& dir) {
  for (int i = 0; i < 600 && !platform::metadata_exists(dir / "velmora-road-go"); ++i)
    std::this_thread::sleep_for(100ms);
}

// The download, its path and the install, as the update screen asks for them. 0 once the host
// was asked to end the process with code 0.
int install_offered_update(const std::shared_ptr<testing::FakeApp>& app, const fs::path& dir) {
  if (!command(app, "prepare_update_window") || !command(app, "start_download")) return 5;
  if (!app->wait_for_event({"update-ready", "update-error"}, 120s)) return 6;
  const auto events = app->events();
  if (events.back().name != "update-ready") {
    // What the update screen would show; the launcher itself runs on.
    report(dir, "update-error " + events.back().payload);
    return 0;
  }
  const auto ready = nlohmann::json::parse(events.back().payload);
  if (!command(app, "mark_downloaded", {{"tmpPath", ready.at("tmpPath")}})) return 8;
  if (!command(app, "apply_update", {{"hideNotes", false}})) return 9;
  if (environment(L"ROAD_LINGER_VERSION") == update::LOCAL_VERSION) {
    report(dir, std::string(update::LOCAL_VERSION) + " installs");
    wait_for_go(dir);
  }
  return app->exit_requests == std::vector<int>{0} ? 0 : 10;
}

int run() {
  const auto exe = platform::current_exe();
  if (!exe) return 3;
  const fs::path dir = exe->parent_path();
  auto claim = shell::claim_install_folder(exe);
  if (claim.other_running) {
    (void)shell::ask_to_come_to_front(dir);
    return 0;
  }
  if (!claim.lock) return 4;
  const std::string version(update::LOCAL_VERSION);
  if (environment(L"ROAD_FAIL_VERSION") == version) return 1;
  if (environment(L"ROAD_HANG_VERSION") == version) {
    std::this_thread::sleep_for(2min);
    return 0;
  }
  if (environment(L"ROAD_HOLD_VERSION") == version) {
    report(dir, version + " holds");
    wait_for_go(dir);
  }
  auto app = std::make_shared<testing::FakeApp>();
  shell::serve_front_requests(claim, app);
  // The page's first message reaches the host as the check starts: that confirms a good start.
  update::confirm_good_start(exe);
  // The fake host's UI thread is this one: the check's end (and any front request) runs here.
  bool set_up = false;
  shell::setup_step(app, [&set_up](Status) { set_up = true; });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!set_up && std::chrono::steady_clock::now() < deadline) app->run_posted(1s);
  if (!set_up) return 2;
  const auto boot = command(app, "get_boot_state");
  if (!boot) return 11;
  report(dir, version);
  if (nlohmann::json::parse(*boot).at("mode") == "update") return install_offered_update(app, dir);

  if (!command(app, "splash_done")) return 12;
  if (environment(L"ROAD_WAIT_FOR_FRONT").empty()) {
    std::this_thread::sleep_for(1500ms);
    return 0;
  }
  const auto& ops = app->main->ops;
  const auto before = static_cast<std::ptrdiff_t>(ops.size());
  if (app->run_posted(60s) > 0 && std::find(ops.begin() + before, ops.end(), "focus") != ops.end())
    report(dir, "front");
  return 0;
}

}  // namespace

int wmain() {
  try {
    return run();
  } catch (...) {
    return 13;
  }
}

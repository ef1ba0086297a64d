// Plays the running launcher for the install test. With "play <new file> [--drop-new]
// [--signature <minisig file>]" it records the new file as the download worker would (verified,
// with that signature for version 9.9.9), names it through the command table as the page would,
// installs it, and ends when the host is asked to exit. Started without arguments (the installer
// restarting the executable) it leaves the mark "old-started" beside itself. With
// "exe-after <go file> <out file>" it waits for the go file and only then writes its
// executable's path to the out file. With "download <url>" it downloads from the URL as the
// update screen would, and waits to be killed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "shell/dispatch.hpp"
#include "shell/instance.hpp"
#include "support/fake_host.hpp"
#include "update/update_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A host whose exit request ends the process, after checking that the installer has not touched
// the executable while this process still runs.
class ExitingApp final : public host::App {
 public:
  ExitingApp(fs::path exe, fs::path drop) : exe_(std::move(exe)), drop_(std::move(drop)) {}

  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  void emit(std::string_view, std::string) override {}
  void post(std::function<void(host::App&)>) override {}  // no UI thread here: dropped
  host::StateStore& state() override { return state_; }
  std::optional<fs::path> resource_dir() const override { return exe_.parent_path(); }
  void request_exit(int code) override {
    const ino_t before = inode_of(exe_);
    if (!drop_.empty()) fs::remove(drop_);
    // Long enough for an installer that did not wait to have swapped the file already.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (inode_of(exe_) != before) {
      std::fputs("executable replaced while running\n", stderr);
      std::_Exit(4);
    }
    std::_Exit(code);
  }

 private:
  fs::path exe_;
  fs::path drop_;
  host::StateStore state_;
};

bool dispatch_ok(const std::shared_ptr<host::App>& app, const std::string& name,
                 nlohmann::json args) {
  std::optional<host::CommandReply> reply;
  host::CommandCall call{name, std::move(args), app, [&](host::CommandReply r) { reply = r; }};
  if (!shell::dispatch_command(call) || !reply || !*reply) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(),
                 reply && !*reply ? reply->error().c_str() : "no reply");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "exe-after") {
    while (!fs::exists(argv[2])) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto late = platform::current_exe();
    std::ofstream(argv[3]) << (late ? late->string() : "error: " + late.error());
    return 0;
  }
  auto exe = platform::current_exe();
  if (!exe) return 2;
  // Held like the launcher's, so the installer must wait for this process to end.
  auto claim = shell::claim_install_folder(exe);
  if (claim.other_running) return 6;
  if (argc == 1) {
    std::ofstream(exe->parent_path() / "old-started") << "old\n";
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "download") {
    auto app = std::make_shared<ExitingApp>(*exe, fs::path());
    auto state = std::make_shared<update::UpdateState>();
    (void)state->pending.with([&](auto& slot) {
      slot = update::UpdateManifest{"9.9.9", "", {}, argv[2]};
    });
    app->state().manage(state);
    if (!dispatch_ok(app, "start_download", nlohmann::json::object())) return 3;
    for (;;) ::pause();
  }
  if (argc < 3 || std::string(argv[1]) != "play") return 2;
  const fs::path verified_download = argv[2];
  bool drop_new = false;
  update::UpdateManifest manifest{"9.9.9", "2026-01-01", {"Neu"}, "https://x/y"};
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--drop-new") {
      drop_new = true;
    } else if (option == "--signature" && i + 1 < argc) {
      auto text = platform::read_file(argv[++i]);
      if (!text) return 2;
      manifest.signature = *text;
    } else {
      return 2;
    }
  }

  auto app = std::make_shared<ExitingApp>(*exe, drop_new ? verified_download : fs::path());
  auto state = std::make_shared<update::UpdateState>();
  state->assets_dir = exe->parent_path();
  (void)state->pending.with([&](auto& slot) { slot = manifest; });
  if (const auto digests = update::digest_file(verified_download, false)) {
    (void)state->verified->with([&](auto& slot) {
      slot = update::VerifiedDownload{verified_download, manifest, *digests};
    });
  }
  app->state().manage(state);

  if (!dispatch_ok(app, "mark_downloaded", {{"tmpPath", verified_download.string()}})) return 3;
  if (!dispatch_ok(app, "apply_update", {{"hideNotes", true}})) return 3;
  std::fputs("apply_update returned without ending the process\n", stderr);
  return 5;
}

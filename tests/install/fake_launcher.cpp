// Plays the running launcher for the install test. With "play <new file> [--drop-new]" it records
// the new file and installs it through the command table, as the page would, and ends when the
// host is asked to exit. Started without arguments (the installer restarting the executable) it
// leaves the mark "old-started" beside itself.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "shell/dispatch.hpp"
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
  auto exe = platform::current_exe();
  if (!exe) return 2;
  if (argc == 1) {
    std::ofstream(exe->parent_path() / "old-started") << "old\n";
    return 0;
  }
  if (argc < 3 || std::string(argv[1]) != "play") return 2;
  const fs::path new_file = argv[2];
  const bool drop_new = argc > 3 && std::string(argv[3]) == "--drop-new";

  auto app = std::make_shared<ExitingApp>(*exe, drop_new ? new_file : fs::path());
  auto state = std::make_shared<update::UpdateState>();
  state->assets_dir = exe->parent_path();
  (void)state->pending.with([](auto& slot) {
    slot = update::UpdateManifest{"9.9.9", "2026-01-01", {"Neu"}, "https://x/y"};
  });
  app->state().manage(state);

  if (!dispatch_ok(app, "mark_downloaded", {{"tmpPath", new_file.string()}})) return 3;
  if (!dispatch_ok(app, "apply_update", {{"hideNotes", true}})) return 3;
  std::fputs("apply_update returned without ending the process\n", stderr);
  return 5;
}

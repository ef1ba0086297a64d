#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "host/message_gate.hpp"
#include "platform/platform.hpp"
#ifdef _WIN32
#include "platform/win32/platform_win32.hpp"
#else
#include <sys/stat.h>
#endif
#include "shell/instance.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"
#include "update/install/start_steps.hpp"
#include "update/update_files.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using update::kFiles;

// A file in `folder` under one of this platform's names ("velmora.exe" … on Windows).
fs::path in(const fs::path& folder, std::string_view name) {
  return folder / std::string(name);
}

TEST(Instance, OneLauncherPerFolder) {
  // A channel, once served, listens until the process ends; its folder's inode must stay taken
  // until then and after (kept, emptied), so that no later folder, of this process or of a test
  // running beside it, gets the same inode and meets a channel in use.
  static testing::TempDir folder("instance");
  folder.keep_empty();
  const testing::TempDir other("instance");
  const fs::path exe = in(folder.path(), kFiles.executable);
  const fs::path crashed = in(folder.path(), update::staging_prefix() + "7-0-1");
  const fs::path running = in(folder.path(), update::staging_prefix() + "8-0-1");
  std::ofstream(crashed) << "half a download";
  std::ofstream(in(folder.path(), kFiles.verified_download)) << "a whole one";

  auto first = claim_install_folder(exe);
  EXPECT_FALSE(first.other_running);
  EXPECT_TRUE(first.lock.has_value());
  EXPECT_TRUE(first.channel.has_value());
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_TRUE(fs::exists(in(folder.path(), kFiles.verified_download)));
  EXPECT_TRUE(fs::exists(folder.path() / "velmora-instance.lock"));

  // A second start in the same folder finds it taken; one in another folder does not.
  std::ofstream(running) << "the first one's download";
  const auto second = claim_install_folder(exe);
  EXPECT_TRUE(second.other_running);
  EXPECT_FALSE(second.setup_at_work);
  EXPECT_FALSE(second.lock.has_value());
  EXPECT_TRUE(fs::exists(running));
  const auto elsewhere = claim_install_folder(in(other.path(), kFiles.executable));
  EXPECT_FALSE(elsewhere.other_running);

  // The second start's request brings the first one's window to the front on its UI thread.
  auto app = std::make_shared<testing::FakeApp>();
  serve_front_requests(first, app);
  ASSERT_TRUE(ask_to_come_to_front(folder.path()));
  EXPECT_EQ(app->run_posted(10s), 1u);
  EXPECT_EQ(app->main->ops, std::vector<std::string>{"focus"});

  // Once the first has gone, the folder is free again.
  first.lock.reset();
  EXPECT_FALSE(claim_install_folder(exe).other_running);
}

TEST(Instance, NoOneToAskFailsSoon) {
  const testing::TempDir tmp("instance");
  const fs::path& folder = tmp.path();
  const auto started = std::chrono::steady_clock::now();
  const auto asked = ask_to_come_to_front(folder);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(asked.has_value());
#ifdef _WIN32
  EXPECT_TRUE(asked.error().ends_with(" (os error 2)")) << asked.error();  // no such pipe
#else
  EXPECT_EQ(asked.error(), "Connection refused (os error 111)");
#endif
}

TEST(Instance, AFolderWithoutALockRunsUnlocked) {
  const testing::TempDir tmp("instance");
  std::vector<fs::path> exes{in(tmp.path() / "missing", kFiles.executable),
                             fs::path(kFiles.executable)};
#ifndef _WIN32
  exes.push_back("/proc/velmora");  // a folder no one may write
#endif
  for (const fs::path& exe : exes) {
    const auto claim = claim_install_folder(exe);
    EXPECT_FALSE(claim.other_running) << exe;
    EXPECT_FALSE(claim.lock.has_value()) << exe;
  }
}

// Every start appends to the log; the start that holds the folder keeps only its last whole
// lines, up to 256 KiB, so that it cannot grow without bound.
TEST(Instance, TheLogIsCutToItsLastLinesAtStart) {
  const testing::TempDir tmp("instance");
  const fs::path log = tmp.path() / "velmora-update.log";
  const std::size_t kept = 256 * 1024;
  const struct {
    std::size_t lines;
    bool cut;
  } cases[] = {{100, false}, {kept / 32, false}, {kept / 16, true}, {kept, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string text;
    for (std::size_t i = 0; i < c.lines; ++i) text += fmt::format("[1700000000] line {}\n", i);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
    auto claim = claim_install_folder(in(tmp.path(), kFiles.executable));
    ASSERT_TRUE(claim.lock.has_value());
    std::ifstream in_log(log, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in_log)), {});
    if (!c.cut) {
      EXPECT_EQ(after, text);
      continue;
    }
    EXPECT_LE(after.size(), kept);
    EXPECT_GT(after.size(), kept - 64);
    // Whole lines, the last ones, in their order.
    EXPECT_TRUE(after.starts_with("[1700000000] line ")) << after.substr(0, 40);
    EXPECT_TRUE(text.ends_with(after));
  }
}

// A lock file that is anything but a regular file locks nothing: the start goes on, unlocked and
// without updates, and says why.
TEST(Instance, ALockFileThatIsNoFileIsNotTaken) {
  const testing::TempDir tmp("instance");
  const fs::path lock = tmp.path() / "velmora-instance.lock";
  std::vector<std::pair<std::string, std::function<void()>>> kinds{
      {"a folder", [&] { fs::create_directory(lock); }}};
#ifndef _WIN32
  kinds.emplace_back("a link", [&] { fs::create_symlink(tmp.path() / "elsewhere", lock); });
  kinds.emplace_back("a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); });
#endif
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    std::error_code ec;
    fs::remove_all(lock, ec);
    make();
    const auto claim = claim_install_folder(in(tmp.path(), kFiles.executable));
    EXPECT_FALSE(claim.other_running);
    EXPECT_FALSE(claim.lock.has_value());
    ASSERT_TRUE(claim.updates_off.has_value());
    EXPECT_TRUE(claim.updates_off->ends_with("): running without updates")) << *claim.updates_off;
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
  }
}

TEST(StartConfirmation, OnlyUnderAnInstallersWatch) {
  const testing::TempDir tmp("instance");
  const fs::path& folder = tmp.path();
  const fs::path marker = folder / "velmora-started";
  const fs::path exe = in(folder, kFiles.executable);
  update::confirm_good_start(exe);
  EXPECT_FALSE(fs::exists(marker));  // no previous version kept: no installer waits

  // An installer at work: the previous version kept, the installing record held.
  std::ofstream(in(folder, kFiles.old_copy)) << "previous";
  std::ofstream(folder / "velmora-installing.txt") << "0.2.0\n";
#ifdef _WIN32
  // The batch holds no lock; its process is named beside the record: here, this one.
  const auto self = platform::current_process_identity();
  ASSERT_TRUE(self) << self.error();
  std::ofstream(folder / "velmora-installing.pid", std::ios::binary)
      << platform::process_record_text(*self);
#else
  auto installer = platform::FileLock::try_acquire(folder / "velmora-installing.txt");
  ASSERT_TRUE(installer && installer->has_value());
#endif
  update::confirm_good_start(exe);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_TRUE(fs::exists(in(folder, kFiles.old_copy)));  // the installer's to remove
}

// The confirmation comes with the page's first message, while the update check still holds the
// messages back: a slow server cannot make an installer roll a good version back.
TEST(StartConfirmation, AtThePagesFirstMessageBeforeTheCheckEnds) {
  int confirmations = 0;
  std::vector<std::string> served;
  host::MessageGate gate(
      [&](host::PageMessage& m) { served.push_back(m.message.get<std::string>()); },
      [&] { ++confirmations; });
  const auto message = [](std::string text) {
    return host::PageMessage{nullptr, nlohmann::json(std::move(text)), [](host::CommandReply) {}};
  };
  EXPECT_EQ(confirmations, 0);
  gate.push(message("get_boot_state"));
  EXPECT_EQ(confirmations, 1);  // held, and yet confirmed
  EXPECT_TRUE(served.empty());
  gate.push(message("splash_done"));
  gate.open();
  gate.push(message("later"));
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(served, (std::vector<std::string>{"get_boot_state", "splash_done", "later"}));
}

}  // namespace
}  // namespace velmora::shell

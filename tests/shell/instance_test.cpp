#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/instance.hpp"
#include "shell/start_confirmation.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Instance, OneLauncherPerFolder) {
  // A channel, once served, listens until the process ends; its folder must stay until then too
  // (held in a static), so that no later folder of this process gets the same inode and meets a
  // channel in use.
  static const testing::TempDir folder("instance");
  const testing::TempDir other("instance");
  std::ofstream(folder.path() / "velmora_update.part-7-0-1") << "half a download";
  std::ofstream(folder.path() / "velmora_update") << "a whole one";

  auto first = claim_install_folder(folder.path() / "velmora");
  EXPECT_FALSE(first.other_running);
  EXPECT_TRUE(first.lock.has_value());
  EXPECT_TRUE(first.channel.has_value());
  EXPECT_FALSE(fs::exists(folder.path() / "velmora_update.part-7-0-1"));
  EXPECT_TRUE(fs::exists(folder.path() / "velmora_update"));
  EXPECT_TRUE(fs::exists(folder.path() / "velmora-instance.lock"));

  // A second start in the same folder finds it taken; one in another folder does not.
  std::ofstream(folder.path() / "velmora_update.part-8-0-1") << "the first one's download";
  const auto second = claim_install_folder(folder.path() / "velmora");
  EXPECT_TRUE(second.other_running);
  EXPECT_FALSE(second.lock.has_value());
  EXPECT_TRUE(fs::exists(folder.path() / "velmora_update.part-8-0-1"));
  const auto elsewhere = claim_install_folder(other.path() / "velmora");
  EXPECT_FALSE(elsewhere.other_running);

  // The second start's request brings the first one's window to the front on its UI thread.
  auto app = std::make_shared<testing::FakeApp>();
  serve_front_requests(first, app);
  ASSERT_TRUE(ask_to_come_to_front(folder.path()));
  EXPECT_EQ(app->run_posted(10s), 1u);
  EXPECT_EQ(app->main->ops, std::vector<std::string>{"focus"});

  // Once the first has gone, the folder is free again.
  first.lock.reset();
  EXPECT_FALSE(claim_install_folder(folder.path() / "velmora").other_running);
}

TEST(Instance, NoOneToAskFailsSoon) {
  const testing::TempDir tmp("instance");
  const fs::path& folder = tmp.path();
  const auto started = std::chrono::steady_clock::now();
  const auto asked = ask_to_come_to_front(folder);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error(), "Connection refused (os error 111)");
}

TEST(Instance, AFolderWithoutALockRunsUnlocked) {
  for (const fs::path& exe : {fs::path("/proc/velmora"), fs::path("velmora")}) {
    const auto claim = claim_install_folder(exe);
    EXPECT_FALSE(claim.other_running) << exe;
    EXPECT_FALSE(claim.lock.has_value()) << exe;
  }
}

TEST(StartConfirmation, OnlyUnderAnInstallersWatchAndOnce) {
  const testing::TempDir tmp("instance");
  const fs::path& folder = tmp.path();
  const fs::path marker = folder / "velmora-started";
  std::atomic<bool> done{false};
  confirm_good_start(done, folder / "velmora");
  EXPECT_FALSE(fs::exists(marker));  // no previous version kept: no installer waits

  std::ofstream(folder / "velmora.old") << "previous";
  std::atomic<bool> fresh{false};
  confirm_good_start(fresh, folder / "velmora");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  fs::remove(marker);
  confirm_good_start(fresh, folder / "velmora");
  EXPECT_FALSE(fs::exists(marker));  // the first command only
}

}  // namespace
}  // namespace velmora::shell

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::slurp;

// Runs a program and returns its exit status (or -1 when it did not exit normally).
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The installer runs on its own after the launcher has gone; wait for what it leaves.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A launcher copied into a directory of its own, with a downloaded "new version": a script that
// leaves the mark "new-started" beside itself and confirms a good start as the launcher does.
struct InstallE2E : ::testing::Test {
  velmora::testing::TempDir tmp{"install-e2e"};
  fs::path dir = tmp.path();
  fs::path exe;
  fs::path downloaded;
  const std::string new_build =
      "#!/bin/sh\necho new > \"$(dirname \"$0\")/new-started\"\n"
      ": > \"$(dirname \"$0\")/velmora-started\"\n";

  void SetUp() override {
    exe = dir / "velmora";
    fs::copy_file(FAKE_LAUNCHER, exe);
    downloaded = dir / "velmora_update";
    std::ofstream(downloaded, std::ios::binary) << new_build;
    fs::permissions(downloaded, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir / "velmora.old") << "left over";
  }
  // How the fake launcher is told to install: with a signature when the build has release keys.
  std::vector<std::string> play(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{exe.string(), "play", downloaded.string()};
#ifdef TEST_SIGNING_DIR
    if (fs::exists(downloaded)) {
      const velmora::testing::MinisignKey key{fs::path(TEST_SIGNING_DIR) / "minisign.key", {}, {}};
      const fs::path sig = dir / "update.minisig";
      std::ofstream(sig) << velmora::testing::Minisign(dir).sign(
          key, downloaded, "velmora version:9.9.9 file:velmora");
      argv.insert(argv.end(), {"--signature", sig.string()});
    }
#endif
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  void TearDown() override {
    if (HasFailure()) tmp.keep();
  }
};

TEST_F(InstallE2E, TheInstallerSwapsAndStartsTheNewVersionAfterTheProcessEnded) {
  ASSERT_EQ(run(play()), 0);

  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "new-started"); }));
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir / "velmora_apply_update.sh"); }));
  EXPECT_EQ(slurp(exe), new_build);
  EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_FALSE(fs::exists(dir / "velmora.old"));
  EXPECT_FALSE(fs::exists(dir / "old-started"));
  EXPECT_EQ(slurp(dir / "notes_hidden.txt"), "9.9.9\n");
  EXPECT_FALSE(fs::exists(dir / "velmora-started"));
  EXPECT_FALSE(fs::exists(dir / "velmora-installing.txt"));
  EXPECT_NE(slurp(dir / "velmora-update.log").find("] install: installed 9.9.9\n"),
            std::string::npos);
}

TEST_F(InstallE2E, AVanishedNewFileLeavesTheOldVersionInPlace) {
  const std::string old_build = slurp(exe);
  // The launcher removes the new file after apply_update, before it ends.
  ASSERT_EQ(run(play({"--drop-new"})), 0);

  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "old-started"); }));
  ASSERT_TRUE(eventually([&] { return !fs::exists(dir / "velmora_apply_update.sh"); }));
  EXPECT_EQ(slurp(exe), old_build);
  EXPECT_FALSE(fs::exists(dir / "new-started"));
  EXPECT_NE(slurp(dir / "velmora-update.log")
                .find("] install: 9.9.9 not installed: the update file was gone before the swap\n"),
            std::string::npos);
}

TEST_F(InstallE2E, AMissingNewFileIsRefusedAndTheProcessGoesOn) {
  fs::remove(downloaded);
  const std::string old_build = slurp(exe);
  EXPECT_EQ(run(play()), 3);
  EXPECT_FALSE(fs::exists(dir / "velmora_apply_update.sh"));
  EXPECT_EQ(slurp(exe), old_build);
  EXPECT_TRUE(fs::exists(dir / "velmora.old"));
}

// A launcher killed in the middle of a download leaves its staged file; the next start, which
// gets the folder's lock as the killed one cannot hold it any more, removes it.
TEST_F(InstallE2E, ADownloadKilledMidwayIsCleanedUpByTheNextStart) {
  fs::remove(downloaded);
  velmora::testing::LoopbackServer http;
  http.server().Get("/v", [&](const httplib::Request&, httplib::Response& res) {
    velmora::testing::set_stalled_body(res, http, 400000, 100000);
  });
  http.start();
  const auto staged = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("velmora_update.part-")) out.push_back(e.path());
    return out;
  };

  pid_t pid = 0;
  std::vector<std::string> argv{exe.string(), "download", http.url("/v")};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  const bool midway = eventually([&] {
    const auto files = staged();
    return files.size() == 1 && fs::file_size(files[0]) == 100000;
  });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  http.stop();
  ASSERT_TRUE(midway);
  EXPECT_FALSE(fs::exists(downloaded));  // never given the public name

  ASSERT_EQ(run({exe.string()}), 0);  // the next start
  EXPECT_TRUE(fs::exists(dir / "old-started"));
  EXPECT_TRUE(staged().empty());
  EXPECT_FALSE(fs::exists(downloaded));
}

// A launcher whose file has been replaced by another still finds its install location, without
// the " (deleted)" the system adds to the link of a replaced executable.
TEST_F(InstallE2E, TheExecutablesPathOutlivesAReplacedFile) {
  const fs::path go = dir / "go";
  const fs::path out = dir / "out";
  pid_t pid = 0;
  std::vector<std::string> argv{exe.string(), "exe-after", go.string(), out.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  ASSERT_TRUE(eventually([&] {
    return fs::exists(fmt::format("/proc/{}/exe", pid)) &&
           fs::read_symlink(fmt::format("/proc/{}/exe", pid)) == exe;
  }));
  fs::copy_file(FAKE_LAUNCHER, dir / "replacement");
  fs::rename(dir / "replacement", exe);
  ASSERT_TRUE(fs::read_symlink(fmt::format("/proc/{}/exe", pid)).string().ends_with(" (deleted)"));
  std::ofstream(go) << "";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(slurp(out), exe.string());
}

}  // namespace

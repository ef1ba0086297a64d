// What another local user can do to the instance lock and the front channel. The other user is
// "nobody", played by a Python process started through setpriv, so these tests need root (as the
// test run has).
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"
#include "shell/compiled_config.hpp"
#include "shell/instance.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"
#include "update/update_files.hpp"

extern char** environ;

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A Python script run as "nobody". It prints a line when it is ready and then waits until its
// standard input is closed (or finishes by itself).
class OtherUser {
 public:
  explicit OtherUser(const std::string& script) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string uid = "--reuid=" + std::to_string(kNobody);
    const std::string gid = "--regid=" + std::to_string(kNobody);
    std::vector<std::string> args{"setpriv",          uid,  gid,   "--clear-groups",
                                  "/usr/bin/python3", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("setpriv");
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }
  ~OtherUser() { finish(); }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // The first line it prints ("" once it has ended without one).
  std::string line() {
    std::string text;
    char c = 0;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Closes its standard input and waits for it; its exit status.
  int finish() {
    if (pid_ <= 0) return status_;
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(stdout_);
    pid_ = 0;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = -1;
};

// A folder the other user may enter, with the launcher's name in it.
struct SharedFolder {
  testing::TempDir tmp{"instance-users"};
  fs::path exe = tmp.path() / std::string(update::kFiles.executable);
  fs::path lock = tmp.path() / std::string(update::kInstanceLockName);
  SharedFolder() {
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
};

std::string py_path(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The abstract name our front channel for `folder` listens on, as the system lists it.
std::string listening_name(const fs::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  std::ostringstream ino;
  ino << '/' << std::hex << st.st_ino;
  std::ifstream unix_sockets("/proc/net/unix");
  for (std::string line; std::getline(unix_sockets, line);) {
    const auto at = line.find(" @");
    if (at != std::string::npos && line.ends_with(ino.str())) return line.substr(at + 2);
  }
  return {};
}

class InstanceUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play a second user";
  }
};

TEST_F(InstanceUsers, TheLockFileIsForItsOwnerOnly) {
  SharedFolder f;
  // An older build's lock file, readable by all.
  std::ofstream(f.lock) << "";
  fs::permissions(f.lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  const auto claim = claim_install_folder(f.exe);
  ASSERT_TRUE(claim.lock.has_value());
  EXPECT_FALSE(claim.updates_off);
  EXPECT_EQ(fs::status(f.lock).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The other user can no longer open it, and so never hold it.
  OtherUser nobody("import fcntl\ntry:\n  f = open(" + py_path(f.lock) +
                   ", 'rb')\n  fcntl.flock(f, fcntl.LOCK_SH)\n  print('held')\n"
                   "except OSError as e:\n  print('refused', e.errno)\n");
  EXPECT_EQ(nobody.line(), "refused 13");
}

// A lock file made and held by another user never ends the start: it runs, without updates.
TEST_F(InstanceUsers, ALockFileOfAnotherUserDoesNotEndTheStart) {
  SharedFolder f;
  std::ofstream(f.lock) << "";
  ASSERT_EQ(::chown(f.lock.c_str(), kNobody, kNobody), 0);
  fs::permissions(f.lock, fs::perms::all);
  OtherUser nobody("import fcntl, sys\nf = open(" + py_path(f.lock) +
                   ", 'rb')\nfcntl.flock(f, fcntl.LOCK_EX)\nprint('held', flush=True)\n"
                   "sys.stdin.read()\n");
  ASSERT_EQ(nobody.line(), "held");
  auto claim = claim_install_folder(f.exe);
  EXPECT_FALSE(claim.other_running);
  EXPECT_FALSE(claim.lock.has_value());
  EXPECT_EQ(claim.updates_off,
            "instance lock unavailable (the lock file belongs to another "
            "user): running without updates");
}

// A holder that does not answer (another user's, or a launcher that hangs) does not end the
// start either.
TEST_F(InstanceUsers, AHolderThatDoesNotAnswerDoesNotEndTheStart) {
  SharedFolder f;
  auto held = platform::FileLock::try_acquire(f.lock);
  ASSERT_TRUE(held && held->has_value());
  auto claim = claim_install_folder(f.exe);
  ASSERT_TRUE(claim.other_running);
  EXPECT_FALSE(hand_over_to_running_launcher(claim, f.tmp.path()));
  EXPECT_FALSE(claim.other_running);
  ASSERT_TRUE(claim.updates_off);
  EXPECT_EQ(*claim.updates_off,
            "instance lock held by a launcher that does not answer (Connection refused (os error "
            "111)): running without updates");
}

// Another user's connection does not raise the window; this user's does.
TEST_F(InstanceUsers, OnlyThisUsersRequestsRaiseTheWindow) {
  static SharedFolder f;  // the channel listens for the rest of the process
  f.tmp.keep_empty();
  auto claim = claim_install_folder(f.exe);
  ASSERT_TRUE(claim.channel.has_value());
  auto app = std::make_shared<testing::FakeApp>();
  serve_front_requests(claim, app);
  const std::string name = listening_name(f.tmp.path());
  ASSERT_FALSE(name.empty());
  OtherUser nobody(
      "import socket\nfor _ in range(20):\n  s = socket.socket(socket.AF_UNIX)\n"
      "  s.connect('\\0" +
      name + "')\n  s.close()\nprint('sent')\n");
  ASSERT_EQ(nobody.line(), "sent");
  ASSERT_EQ(nobody.finish(), 0);
  // Requests are served in order: had any of the twenty raised the window, more would run.
  ASSERT_TRUE(ask_to_come_to_front(f.tmp.path()));
  EXPECT_EQ(app->run_posted(10s), 1u);
  EXPECT_EQ(app->run_posted(500ms), 0u);
  EXPECT_EQ(app->main->ops, std::vector<std::string>{"focus"});
}

// A channel name taken first by another user: this user's launcher runs without a channel, and a
// later start does not hand itself to the squatter.
TEST_F(InstanceUsers, AChannelOfAnotherUserIsNoLauncherOfOurs) {
  SharedFolder f;
  std::string name;
  {
    auto probe = platform::FrontChannel::open(f.tmp.path(), kIdentifier);
    ASSERT_TRUE(probe);
    name = listening_name(f.tmp.path());
  }  // never served: closed again
  ASSERT_FALSE(name.empty());
  OtherUser squatter("import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind('\\0" + name +
                     "')\ns.listen(8)\nprint('bound', flush=True)\nsys.stdin.read()\n");
  ASSERT_EQ(squatter.line(), "bound");

  auto first = claim_install_folder(f.exe);
  ASSERT_TRUE(first.lock.has_value());
  EXPECT_FALSE(first.channel.has_value());
  const auto asked = platform::request_front(f.tmp.path(), kIdentifier);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), platform::kForeignFrontChannel);

  auto second = claim_install_folder(f.exe);
  ASSERT_TRUE(second.other_running);
  EXPECT_FALSE(hand_over_to_running_launcher(second, f.tmp.path()));
  EXPECT_EQ(second.updates_off,
            "instance lock held by a launcher that does not answer (the front channel belongs to "
            "another user): running without updates");
}

}  // namespace
}  // namespace velmora::shell
#endif

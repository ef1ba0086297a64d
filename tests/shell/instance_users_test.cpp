// What another local user can do to the instance lock and the front channel. The other user is
// "nobody" or a user made for the test with useradd, played by a Python process started through
// setpriv, so these tests need root (as the test run has).
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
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
  explicit OtherUser(const std::string& script, uid_t user = kNobody) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string uid = "--reuid=" + std::to_string(user);
    const std::string gid = "--regid=" + std::to_string(user);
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

// The folder's device and inode as the channel names them.
std::string folder_id(const fs::path& folder, char separator) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  std::ostringstream id;
  id << std::hex << st.st_dev << separator << st.st_ino;
  return id.str();
}

// The socket our front channel for `folder` listens on, as the system lists it.
std::string listening_name(const fs::path& folder) {
  const std::string id = "/" + folder_id(folder, '-');
  std::ifstream unix_sockets("/proc/net/unix");
  for (std::string line; std::getline(unix_sockets, line);) {
    if (line.ends_with(id)) return line.substr(line.rfind(' ') + 1);
  }
  return {};
}

// The name earlier builds listened on, which anyone could work out and take first.
std::string predictable_name(const fs::path& folder) {
  return std::string(kIdentifier) + "/front/" + std::to_string(::getuid()) + "/" +
         folder_id(folder, '/');
}

// A user of its own for the test, made once.
uid_t test_user() {
  static const uid_t uid = [] {
    constexpr const char* kName = "velmora-other";
    if (!::getpwnam(kName)) {
      EXPECT_EQ(std::system("useradd --system --no-create-home --shell /usr/sbin/nologin "
                            "velmora-other"),
                0);
    }
    const passwd* user = ::getpwnam(kName);
    return user ? user->pw_uid : kNobody;
  }();
  return uid;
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
  // The channel's folder keeps the other user from even reaching it.
  OtherUser nobody(
      "import socket\nrefused = 0\nfor _ in range(20):\n  s = socket.socket(socket.AF_UNIX)\n"
      "  try:\n    s.connect('" +
      name +
      "')\n  except PermissionError:\n    refused += 1\n  s.close()\nprint('refused', refused)\n");
  ASSERT_EQ(nobody.line(), "refused 20");
  ASSERT_EQ(nobody.finish(), 0);
  // Requests are served in order: had any of the twenty raised the window, more would run.
  ASSERT_TRUE(ask_to_come_to_front(f.tmp.path()));
  EXPECT_EQ(app->run_posted(10s), 1u);
  EXPECT_EQ(app->run_posted(500ms), 0u);
  EXPECT_EQ(app->main->ops, std::vector<std::string>{"focus"});
}

// Another user binding the name earlier builds listened on, and trying the real one, keeps
// nothing from the first window: a second start still raises it.
TEST_F(InstanceUsers, AnotherUserCannotTakeTheChannelsName) {
  static SharedFolder f;  // the channel listens for the rest of the process
  f.tmp.keep_empty();
  OtherUser squatter("import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind('\\0" +
                         predictable_name(f.tmp.path()) +
                         "')\ns.listen(8)\nprint('bound', flush=True)\nsys.stdin.read()\n",
                     test_user());
  ASSERT_EQ(squatter.line(), "bound");

  auto first = claim_install_folder(f.exe);
  ASSERT_TRUE(first.lock.has_value());
  ASSERT_TRUE(first.channel.has_value());
  auto app = std::make_shared<testing::FakeApp>();
  serve_front_requests(first, app);
  const std::string name = listening_name(f.tmp.path());
  ASSERT_FALSE(name.empty());
  OtherUser taker("import socket\ns = socket.socket(socket.AF_UNIX)\ntry:\n  s.bind('" + name +
                      "')\n  print('bound')\nexcept OSError as e:\n  print('refused', e.errno)\n",
                  test_user());
  EXPECT_EQ(taker.line(), "refused 13");

  auto second = claim_install_folder(f.exe);
  ASSERT_TRUE(second.other_running);
  EXPECT_TRUE(hand_over_to_running_launcher(second, f.tmp.path()));
  EXPECT_EQ(app->run_posted(10s), 1u);
  EXPECT_EQ(app->main->ops, std::vector<std::string>{"focus"});
}

// Without a runtime folder, the channel's folder in the temporary folder made first by another
// user is never used: the launcher runs without a channel, and a later start does not hand itself
// to that user.
TEST_F(InstanceUsers, AChannelFolderOfAnotherUserIsNeverUsed) {
  SharedFolder f;
  testing::TempDir tmp{"instance-users-tmp"};
  fs::permissions(tmp.path(), fs::perms::all | fs::perms::sticky_bit);
  const fs::path taken =
      tmp.path() / (std::string(kIdentifier) + "-" + std::to_string(::geteuid()));
  OtherUser squatter("import os\nos.mkdir('" + taken.string() + "', 0o777)\nprint('made')\n",
                     test_user());
  ASSERT_EQ(squatter.line(), "made");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);

  auto first = claim_install_folder(f.exe);
  ASSERT_TRUE(first.lock.has_value());
  EXPECT_FALSE(first.channel.has_value());
  const auto asked = platform::request_front(f.lock, kIdentifier);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), platform::kForeignFrontChannel);
  auto second = claim_install_folder(f.exe);
  ASSERT_TRUE(second.other_running);
  EXPECT_FALSE(hand_over_to_running_launcher(second, f.tmp.path()));
  EXPECT_EQ(second.updates_off,
            "instance lock held by a launcher that does not answer (the front channel belongs to "
            "another user): running without updates");

  ::unsetenv("TMPDIR");
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  fs::remove(taken);
}

}  // namespace
}  // namespace velmora::shell
#endif

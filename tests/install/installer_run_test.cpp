// The POSIX installer run for real: apply_update writes it beside a launcher in a temporary
// folder and starts it; it swaps, starts "new versions" that behave in different ways, and
// keeps or rolls back. The builds are small shell scripts. The folder's name holds everything a
// shell could read as code.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "update/install/install.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/trust/release_verify.hpp"
#include "update/update_files.hpp"

extern char** environ;

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::slurp;

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Starts the installer as the launcher does, without waiting for it.
Result<pid_t> spawn_installer(const InstallerStart& start) {
  std::vector<std::string> argv{start.program.string()};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0)
    return fail("spawn failed");
  return pid;
}

// A starter that leaves the installer running and notes its process id in `installer`.
std::function<Status(const InstallerStart&)> starting_into(pid_t& installer) {
  return [&installer](const InstallerStart& start) -> Status {
    const auto pid = spawn_installer(start);
    if (!pid) return fail(pid.error());
    installer = *pid;
    return {};
  };
}

// Runs the installer in the foreground, so that its outcome is there when apply_update returns.
Status run_and_wait(const InstallerStart& start) {
  const auto spawned = spawn_installer(start);
  if (!spawned) return fail(spawned.error());
  const pid_t pid = *spawned;
  // Bounded, so that an installer that blocks fails its test instead of hanging it.
  int status = 0;
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 3000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return fail("the installer did not finish within 30 s");
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

bool eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    if (done()) return true;
  }
  return done();
}

// The old build notes each start; each new build is one way a new version can behave.
const std::string kOldBuild = "#!/bin/sh\necho old >> \"$(dirname \"$0\")/old-started\"\n";
const std::string kConfirmsAndExits = "#!/bin/sh\n: > \"$(dirname \"$0\")/velmora-started\"\n";
const std::string kExitsAtOnce = "#!/bin/sh\nexit 1\n";
const std::string kHangs = "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/new-pid\"\nexec sleep 60\n";
// Reaches the launcher's code (its "launched" marker), then ends or hangs before confirming.
const std::string kLaunchesAndExits = "#!/bin/sh\n: > \"$(dirname \"$0\")/velmora-launched\"\n";
const std::string kLaunchesAndHangs =
    "#!/bin/sh\n: > \"$(dirname \"$0\")/velmora-launched\"\necho $$ > \"$(dirname "
    "\"$0\")/new-pid\"\nexec sleep 60\n";
// Finds another launcher holding the folder, raises its window and ends well.
const std::string kHandsOver = "#!/bin/sh\nexit 0\n";
// Launched at once, confirms after a second.
const std::string kTakesItsTime =
    "#!/bin/sh\nd=$(dirname \"$0\")\n: > \"$d/velmora-launched\"\nsleep 1\n: > "
    "\"$d/velmora-started\"\n";

struct InstallerRun : ::testing::Test {
  testing::TempDir base{"installer-run"};
  fs::path dir;
  fs::path exe;
  fs::path downloaded;
  UpdateState state;
  InstallSettings settings;

  void SetUp() override {
    dir = base.path() / "-n a b'c\"d$(touch pwned)`touch pwned`\\\n;&|*?[]$HOME";
    fs::create_directories(dir);
    exe = dir / "velmora";
    write_program(exe, kOldBuild);
    downloaded = dir / "velmora_update";
    state.assets_dir = dir;
    (void)state.pending.with([](auto& slot) {
      slot = UpdateManifest{"9.9.9", "2026-01-01", {"Neu"}, "https://x/y"};
    });
    settings.current_exe = [this]() -> Result<fs::path> { return exe; };
    // Each install here starts from whatever the one before left at the name.
    settings.running_identity = [this] { return platform::file_identity(exe); };
    settings.start = run_and_wait;
    settings.limits = {1, 2, 2};
    settings.public_keys = {};  // an unsigned build
  }
  void TearDown() override {
    if (fs::exists(dir / "new-pid")) ::kill(std::stoi(slurp(dir / "new-pid")), SIGKILL);
    // No value was ever run as a command.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(base.path() / "pwned"));
    if (HasFailure()) base.keep();
  }

  // Installs `build` as the downloaded file (written private, as the download leaves it).
  void install(const std::string& build) {
    std::ofstream(downloaded, std::ios::binary) << build;
    fs::permissions(downloaded, fs::perms::owner_read | fs::perms::owner_write);
    // Recorded as the download worker records what it verified, then named as the page names it.
    const UpdateManifest manifest{"9.9.9", "", {}, ""};
    ASSERT_TRUE(state.verified->with([&](auto& slot) {
      slot = VerifiedDownload{downloaded, manifest, *digest_file(downloaded, false)};
    }));
    ASSERT_TRUE(mark_downloaded(state, downloaded.string()));
    const auto applied = apply_update(state, false, settings);
    ASSERT_TRUE(applied.has_value()) << applied.error();
  }

  std::string last_log_message() const {
    std::istringstream lines(slurp(dir / kUpdateLogName));
    std::string line;
    std::string last;
    while (std::getline(lines, line)) last = line;
    const auto close = last.find("] ");
    EXPECT_TRUE(last.starts_with("[") && close != std::string::npos) << last;
    return close == std::string::npos ? last : last.substr(close + 2);
  }

  // What every outcome leaves: no marker, no installing record, no installer.
  void expect_cleaned_up() const {
    EXPECT_FALSE(fs::exists(dir / kStartedMarkerName));
    EXPECT_FALSE(fs::exists(dir / kInstallingRecordName));
    EXPECT_FALSE(fs::exists(dir / "velmora_apply_update.sh"));
  }

  void expect_rolled_back(const std::string& why) {
    EXPECT_EQ(last_log_message(), "install: rolled back 9.9.9: " + why);
    EXPECT_EQ(slurp(exe), kOldBuild);
    EXPECT_FALSE(fs::exists(dir / "velmora.old"));
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "old-started"); }));
    expect_cleaned_up();
  }
};

TEST_F(InstallerRun, AConfirmedStartKeepsTheNewVersion) {
  install(kConfirmsAndExits);
  EXPECT_EQ(last_log_message(), "install: installed 9.9.9");
  EXPECT_EQ(slurp(exe), kConfirmsAndExits);
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec);  // the old one's mode
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_FALSE(fs::exists(dir / "velmora.old"));
  EXPECT_FALSE(fs::exists(dir / kSkippedVersionsName));
  EXPECT_FALSE(fs::exists(dir / "old-started"));
  expect_cleaned_up();
}

// The verdict: only a version that ended by itself before confirming, twice, is skipped; what
// held a start up (no sign of the launcher's code, no confirmation, a hand-over to a launcher that
// already ran) is tried again, three times in all. Each case is a row of installs in turn.
TEST_F(InstallerRun, OnlyAVersionThatEndsTwiceIsSkippedAndAnyOtherAtTheThirdTry) {
  const std::string again = "; offered again at a later start";
  const std::string not_again = "; not offered again";
  const std::string exited = "new version exited without confirming a good start";
  struct Try {
    const std::string* build;
    std::string why;
  };
  struct Case {
    std::string name;
    std::vector<Try> tries;
  };
  const Case cases[] = {
      {"exits at once, twice",
       {{&kExitsAtOnce, exited + again}, {&kExitsAtOnce, exited + not_again}}},
      {"launched, then ended",
       {{&kLaunchesAndExits, exited + again}, {&kExitsAtOnce, exited + not_again}}},
      {"never launched, three times",
       {{&kHangs, "new version did not start within 2 s" + again},
        {&kHangs, "new version did not start within 2 s" + again},
        {&kHangs, "new version did not start within 2 s" + not_again}}},
      {"held, ended, handed over",
       {{&kLaunchesAndHangs, "no confirmation of a good start within 2 s" + again},
        {&kExitsAtOnce, exited + again},
        {&kHandsOver, "new version handed over to another launcher" + not_again}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / kSkippedVersionsName) << "1.0.0\n";
    fs::remove(dir / kInstallTriesName);
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      SCOPED_TRACE("try " + std::to_string(i + 1));
      fs::remove(dir / "old-started");
      install(*c.tries[i].build);
      expect_rolled_back(c.tries[i].why);
      const bool last = i + 1 == c.tries.size();
      EXPECT_EQ(slurp(dir / kSkippedVersionsName), last ? "1.0.0\n9.9.9\n" : "1.0.0\n");
      if (fs::exists(dir / "new-pid")) {
        EXPECT_NE(::kill(std::stoi(slurp(dir / "new-pid")), 0), 0) << "the new version still runs";
        fs::remove(dir / "new-pid");
      }
    }
  }
}

// The confirmation deadline counts waits from the new process's own start, so a clock stepped an
// hour either way after the swap (a resume from sleep, a time server's step) changes nothing: a
// good version that takes its time is kept, a hanging one is ended after its seconds. A `date`
// first on the installer's PATH tells the truth once, then lies.
TEST_F(InstallerRun, AClockSteppedAroundTheSwapChangesNoDeadline) {
  const fs::path fake = base.path() / "fake-clock";
  fs::create_directories(fake);
  write_program(fake / "date",
                "#!/bin/sh\nn=$(cat \"$0.calls\" 2>/dev/null || echo 0)\necho $((n + 1)) > "
                "\"$0.calls\"\nnow=$(/bin/date +%s)\n"
                "if [ \"$n\" -ge 1 ]; then echo $((now + CLOCK_STEP)); else echo \"$now\"; fi\n");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (fake.string() + ":" + path).c_str(), 1);
  for (const std::string step : {"3600", "-3600"}) {
    SCOPED_TRACE("clock stepped by " + step + " s");
    ::setenv("CLOCK_STEP", step.c_str(), 1);
    fs::remove(fake / "date.calls");
    write_program(exe, kOldBuild);
    install(kTakesItsTime);
    EXPECT_EQ(last_log_message(), "install: installed 9.9.9");
    EXPECT_EQ(slurp(exe), kTakesItsTime);
    fs::remove(dir / "old-started");
    fs::remove(fake / "date.calls");
    const auto began = std::chrono::steady_clock::now();
    write_program(exe, kOldBuild);
    install(kLaunchesAndHangs);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    expect_rolled_back(
        "no confirmation of a good start within 2 s; offered again at a later start");
    EXPECT_TRUE(fs::exists(fake / "date.calls")) << "the lying clock was never asked";
    fs::remove(dir / "new-pid");
    fs::remove(dir / kInstallTriesName);
    fs::remove(dir / "old-started");
  }
  ::unsetenv("CLOCK_STEP");
  ::setenv("PATH", path.c_str(), 1);
}

// The log, the skipped list and the tries' record may be anything: a pipe no one reads must not
// hold the installer (and the installing record) for ever, a link must not lead its writes out
// of the folder. The installer finishes, the previous version is back, and nothing outside
// changed.
TEST_F(InstallerRun, KeptFilesThatArePipesOrLinksAreLeftAlone) {
  const fs::path outside = base.path() / "outside.txt";
  for (const auto name : {kUpdateLogName, kSkippedVersionsName, kInstallTriesName}) {
    for (const bool pipe : {true, false}) {
      SCOPED_TRACE(std::string(name) + (pipe ? " is a pipe" : " is a link"));
      fs::remove(dir / kUpdateLogName);
      fs::remove(dir / kSkippedVersionsName);
      fs::remove(dir / kInstallTriesName);
      std::ofstream(outside) << "kept\n";
      if (pipe) {
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
      } else {
        fs::create_symlink(outside, dir / name);
      }
      for (int i = 0; i < 2; ++i) {
        fs::remove(dir / "old-started");
        const auto began = std::chrono::steady_clock::now();
        install(kExitsAtOnce);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
        EXPECT_EQ(slurp(exe), kOldBuild);
        EXPECT_TRUE(eventually([&] { return fs::exists(dir / "old-started"); }));
        expect_cleaned_up();
      }
      EXPECT_EQ(slurp(outside), "kept\n");
      EXPECT_TRUE(pipe ? fs::is_fifo(fs::symlink_status(dir / name))
                       : fs::is_symlink(fs::symlink_status(dir / name)));
      fs::remove(dir / name);
    }
  }
}

// A second start of the user's at any instant of an install takes no part in it: it either finds
// the folder held and hands over, or holds the folder a moment as whichever build is in place,
// and judges nothing. Every outcome keeps the new version or leaves it to be offered again.
TEST_F(InstallerRun, ASecondStartDuringAnInstallNeverSkipsTheVersion) {
  const UpdateLog log{dir / kUpdateLogName};
  for (const int instant_ms : {0, 5, 15, 40, 80, 150, 300, 600, 1100}) {
    SCOPED_TRACE("second start after " + std::to_string(instant_ms) + " ms");
    write_program(exe, kOldBuild);
    fs::remove(dir / kUpdateLogName);
    fs::remove(dir / kSkippedVersionsName);
    fs::remove(dir / kInstallTriesName);
    pid_t installer = 0;
    // The old launcher holds the folder while it starts the installer, and lets go as it ends.
    auto old_launcher = platform::FileLock::try_acquire(dir / kInstanceLockName);
    ASSERT_TRUE(old_launcher && old_launcher->has_value());
    settings.start = starting_into(installer);
    install(kTakesItsTime);
    old_launcher->reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(instant_ms));
    if (auto second = platform::FileLock::try_acquire(dir / kInstanceLockName);
        second && second->has_value()) {
      const std::string local = slurp(exe) == kOldBuild ? "0.2.0" : "9.9.9";
      resolve_interrupted_install(dir, local, log);
      note_installed_build(dir, local, log);
      std::this_thread::sleep_for(200ms);
    }
    int status = 0;
    ::waitpid(installer, &status, 0);
    const std::string last = last_log_message();
    EXPECT_TRUE(last == "install: installed 9.9.9" ||
                last.ends_with("; offered again at a later start") ||
                last == "install: gave up waiting for the running launcher to end")
        << last;
    EXPECT_TRUE(!fs::exists(dir / kSkippedVersionsName) ||
                slurp(dir / kSkippedVersionsName).find("9.9.9") == std::string::npos)
        << slurp(dir / kSkippedVersionsName);
    EXPECT_TRUE(slurp(exe) == kTakesItsTime || slurp(exe) == kOldBuild);
    expect_cleaned_up();
  }
  settings.start = run_and_wait;
}

TEST_F(InstallerRun, ALauncherThatDoesNotEndIsGivenUpOn) {
  // This process plays the launcher that keeps its instance lock.
  auto lock = platform::FileLock::try_acquire(dir / kInstanceLockName);
  ASSERT_TRUE(lock && lock->has_value());
  install(kConfirmsAndExits);
  EXPECT_EQ(last_log_message(), "install: gave up waiting for the running launcher to end");
  EXPECT_EQ(slurp(exe), kOldBuild);
  EXPECT_EQ(slurp(downloaded), kConfirmsAndExits);
  EXPECT_FALSE(fs::exists(dir / "velmora.old"));
  EXPECT_FALSE(fs::exists(dir / "old-started"));
  expect_cleaned_up();
}

// A swap that cannot happen leaves the previous version in place and the version to come again.
TEST_F(InstallerRun, ASwapThatCannotHappenKeepsTheOldVersion) {
  // The new file gone before the swap (a virus scanner took it): nothing is started but the
  // previous version.
  settings.start = [&](const InstallerStart& start) {
    fs::remove(downloaded);
    return run_and_wait(start);
  };
  install(kConfirmsAndExits);
  EXPECT_EQ(last_log_message(),
            "install: 9.9.9 not installed: the update file was gone before the swap");
  EXPECT_EQ(slurp(exe), kOldBuild);
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "old-started"); }));
  EXPECT_FALSE(fs::exists(dir / kInstallTriesName));
  expect_cleaned_up();
  settings.start = run_and_wait;

  // Confirmed, but the public name cannot take the new file (a directory stands there): the try
  // counts as held, and the new version runs on from its own name this time.
  fs::remove(exe);
  fs::create_directories(exe / "in-use");
  install(kConfirmsAndExits);
  EXPECT_EQ(last_log_message(),
            "install: rolled back 9.9.9: could not put the new executable in place; offered "
            "again at a later start");
  EXPECT_TRUE(fs::is_directory(exe));
  EXPECT_EQ(slurp(dir / kInstallTriesName), "9.9.9 held\n");
  EXPECT_FALSE(fs::exists(dir / kSkippedVersionsName));
  expect_cleaned_up();
  fs::remove_all(exe);
}

// The installer cut off after each of its file commands in turn, as by a power cut (kill -9):
// after every command an executable is at the public name, never one that has not confirmed its
// start, and the next start finishes what the cut left, keeping either version whole. Every file
// command runs through a wrapper that notes the state after it and can end the installer there.
TEST_F(InstallerRun, ACutInstallAlwaysLeavesAnExecutableAndIsFinishedAtTheNextStart) {
  const fs::path wrappers = base.path() / "wrappers";
  fs::create_directories(wrappers);
  for (const std::string name : {"mv", "ln", "cp", "chmod", "rm"}) {
    const std::string real = fs::exists("/usr/bin/" + name) ? "/usr/bin/" + name : "/bin/" + name;
    write_program(
        wrappers / name,
        "#!/bin/sh\nexec 9<&-\n\"" + real +
            "\" \"$@\"\nrc=$?\n"
            "n=$(($(cat \"$CUT_STEPS\" 2>/dev/null || echo 0) + 1))\n"
            "echo \"$n\" > \"$CUT_STEPS\"\n"
            "[ -x \"$CUT_EXE\" ] || echo \"no executable after step $n\" >> \"$CUT_GAPS\"\n"
            "! cmp -s \"$CUT_EXE\" \"$CUT_UNCONFIRMED\" ||\n"
            "  echo \"an unconfirmed build in place after step $n\" >> \"$CUT_GAPS\"\n"
            "[ \"$n\" = \"$CUT_AT\" ] && kill -9 \"$PPID\"\n"
            "exit $rc\n");
  }
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const fs::path steps = base.path() / "steps";
  const fs::path gaps = base.path() / "gaps";
  ::setenv("PATH", (wrappers.string() + ":" + path).c_str(), 1);
  ::setenv("CUT_EXE", exe.c_str(), 1);
  ::setenv("CUT_STEPS", steps.c_str(), 1);
  ::setenv("CUT_GAPS", gaps.c_str(), 1);
  // The build that may never be at the public name: one that exits before any of our code.
  const fs::path unconfirmed = base.path() / "unconfirmed";
  std::ofstream(unconfirmed, std::ios::binary) << kExitsAtOnce;
  ::setenv("CUT_UNCONFIRMED", unconfirmed.c_str(), 1);
  const UpdateLog log{dir / kUpdateLogName};
  for (const std::string* build : {&kConfirmsAndExits, &kExitsAtOnce}) {
    SCOPED_TRACE(*build);
    std::size_t total_steps = 0;
    for (int cut = 1; cut <= 12; ++cut) {
      SCOPED_TRACE("cut after step " + std::to_string(cut));
      ::setenv("CUT_AT", std::to_string(cut).c_str(), 1);
      fs::remove(steps);
      fs::remove(dir / kInstallTriesName);
      write_program(exe, kOldBuild);
      install(*build);
      total_steps = std::max<std::size_t>(total_steps, std::stoul(slurp(steps)));
      EXPECT_FALSE(fs::exists(gaps)) << slurp(gaps);
      fs::remove(gaps);

      // The next start, as whichever version is in place, then the page's first message.
      const bool new_in_place = slurp(exe) == kConfirmsAndExits;
      EXPECT_NE(slurp(exe), kExitsAtOnce);
      const std::string local = new_in_place ? "9.9.9" : "0.2.0";
      EXPECT_FALSE(installer_at_work(dir, UpdateLog{dir / "velmora-update.log"}));
      const bool finished = !fs::exists(dir / kInstallingRecordName);
      resolve_interrupted_install(dir, local, log);
      confirm_good_start(dir, local, log);
      if (!finished) {
        EXPECT_EQ(last_log_message(),
                  new_in_place ? "install: installed 9.9.9" : "install: 9.9.9 cut off; kept 0.2.0");
      }
      EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
      EXPECT_FALSE(fs::exists(dir / "velmora.old"));
      expect_cleaned_up();
      EXPECT_FALSE(fs::exists(dir / kSkippedVersionsName));
      fs::remove(dir / "old-started");
    }
    EXPECT_GT(total_steps, 3u);
    EXPECT_LT(total_steps, 12u) << "the last cut comes after the installer has finished";
  }
  ::setenv("PATH", path.c_str(), 1);
}

// The same build with the installer killed at random instants, as a user ending it or a power
// cut might: none of them leaves it at the public name, and the next start keeps the old one.
TEST_F(InstallerRun, ABuildThatExitsAtOnceIsNeverLeftInPlaceByAKilledInstaller) {
  const UpdateLog log{dir / kUpdateLogName};
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> instant_ms{0, 600};
  pid_t installer = 0;
  settings.start = starting_into(installer);
  for (int round = 0; round < 12; ++round) {
    const int instant = instant_ms(random);
    SCOPED_TRACE("installer killed after " + std::to_string(instant) + " ms");
    write_program(exe, kOldBuild);
    fs::remove(dir / kInstallTriesName);
    install(kExitsAtOnce);
    std::this_thread::sleep_for(std::chrono::milliseconds(instant));
    ::kill(installer, SIGKILL);
    int status = 0;
    ::waitpid(installer, &status, 0);
    EXPECT_EQ(slurp(exe), kOldBuild);
    // A command the installer was running when it was killed (a pause, the lock wait) may hold
    // its lock on the record a moment longer.
    EXPECT_TRUE(eventually([&] { return !installer_at_work(dir, log); }));
    resolve_interrupted_install(dir, "0.2.0", log);
    confirm_good_start(dir, "0.2.0", log);
    EXPECT_EQ(slurp(exe), kOldBuild);
    EXPECT_FALSE(fs::exists(dir / kInstallingRecordName));
    EXPECT_FALSE(fs::exists(dir / kSkippedVersionsName));
    fs::remove(dir / "old-started");
  }
  settings.start = run_and_wait;
}

// A new version in place whose installer was cut off gets one start to confirm itself; when that
// start ends without the page, the next puts the previous version back.
TEST_F(InstallerRun, ACutInstallThatNeverConfirmsIsRolledBackAtTheSecondStart) {
  const UpdateLog log{dir / kUpdateLogName};
  std::ofstream(dir / "velmora.old", std::ios::binary) << kOldBuild;
  write_program(exe, kConfirmsAndExits);
  std::ofstream(dir / kInstallingRecordName) << "9.9.9\n";
  resolve_interrupted_install(dir, "9.9.9", log);
  EXPECT_EQ(slurp(exe), kConfirmsAndExits);  // its chance to confirm
  EXPECT_TRUE(fs::exists(dir / "velmora.old"));
  resolve_interrupted_install(dir, "9.9.9", log);
  EXPECT_EQ(last_log_message(),
            "install: rolled back 9.9.9: no confirmation of a good start after an interrupted "
            "install");
  EXPECT_EQ(slurp(exe), kOldBuild);
  EXPECT_EQ(slurp(dir / kSkippedVersionsName), "9.9.9\n");
  expect_cleaned_up();
}

// An installer at work is left alone: the start it waits for only gives it its marker.
TEST_F(InstallerRun, AnInstallUnderWayIsLeftToItsInstaller) {
  const UpdateLog log{dir / kUpdateLogName};
  std::ofstream(dir / "velmora.old", std::ios::binary) << kOldBuild;
  std::ofstream(dir / kInstallingRecordName) << "9.9.9\n";
  auto installer = platform::FileLock::try_acquire(dir / kInstallingRecordName);
  ASSERT_TRUE(installer && installer->has_value());
  EXPECT_TRUE(installer_at_work(dir, UpdateLog{dir / "velmora-update.log"}));
  resolve_interrupted_install(dir, "9.9.9", log);
  resolve_interrupted_install(dir, "9.9.9", log);
  confirm_good_start(dir, "9.9.9", log);
  EXPECT_TRUE(fs::exists(dir / kStartedMarkerName));
  EXPECT_TRUE(fs::exists(dir / "velmora.old"));
  EXPECT_EQ(slurp(dir / kInstallingRecordName), "9.9.9\n");
  EXPECT_FALSE(fs::exists(dir / kUpdateLogName));
}

// While an installer waits, only the version it installs confirms: the previous one, started in its
// place, gives no marker.
TEST_F(InstallerRun, OnlyTheInstalledVersionConfirmsToItsInstaller) {
  const UpdateLog log{dir / kUpdateLogName};
  std::ofstream(dir / "velmora.old", std::ios::binary) << kOldBuild;
  std::ofstream(dir / kInstallingRecordName) << "9.9.9\n";
  auto installer = platform::FileLock::try_acquire(dir / kInstallingRecordName);
  ASSERT_TRUE(installer && installer->has_value());
  for (const auto& [local, confirms] : {std::pair{"0.2.0", false}, {"9.9.9", true}}) {
    SCOPED_TRACE(local);
    confirm_good_start(dir, local, log);
    EXPECT_EQ(fs::exists(dir / kStartedMarkerName), confirms);
    EXPECT_EQ(slurp(dir / kInstallingRecordName), "9.9.9\n");
  }
}

}  // namespace
}  // namespace velmora::update

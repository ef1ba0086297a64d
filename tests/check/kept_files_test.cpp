// The files the launcher keeps beside its executable can be anything: a link, a folder, a pipe
// or far larger than what they hold. Each is then treated as absent and said once in the log, and
// no start waits on one.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>
#include <functional>
#include <future>

#include "check_fixture.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "update/install/install_records.hpp"
#include "update/update_log.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::LauncherDir;
using testing::slurp;

enum class Kind { link, folder, oversized, pipe };

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::link:
      return "a link";
    case Kind::folder:
      return "a folder";
    case Kind::oversized:
      return "an oversized file";
    case Kind::pipe:
      return "a pipe";
  }
  return "?";
}

// The kinds this system can make in a test. Windows has no pipes in a folder, and the Wine its
// tests run on makes no links (CreateSymbolicLinkW reports success and makes none) and shows a
// unix link as the file it points at.
std::vector<Kind> kinds() {
#ifdef _WIN32
  return {Kind::folder, Kind::oversized};
#else
  return {Kind::link, Kind::folder, Kind::oversized, Kind::pipe};
#endif
}

// Puts `kind` at `file`. A link points at a regular file elsewhere holding `content`, which a
// reader that follows links would take for the file's own.
void make(Kind kind, const fs::path& file, const std::string& content) {
  switch (kind) {
    case Kind::link: {
      const fs::path target =
          file.parent_path().parent_path() / ("elsewhere-" + file.filename().string());
      std::ofstream(target, std::ios::binary) << content;
      fs::create_symlink(target, file);
      return;
    }
    case Kind::folder:
      fs::create_directory(file);
      return;
    case Kind::oversized:
      // Sparse: 8 MiB that cost no disk, far more than any of these files holds.
      std::ofstream(file, std::ios::binary) << content;
      fs::resize_file(file, 8 * 1024 * 1024);
      return;
    case Kind::pipe:
#ifndef _WIN32
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
#endif
      return;
  }
}

// Runs `op`; false when it has not returned within 20 s, a start blocked for good. A pipe it
// waits on is then opened and closed from here, as often as it takes, so that it can end and the
// test with it.
bool returns(const std::function<void()>& op, const fs::path& maybe_pipe) {
  auto done = std::async(std::launch::async, op);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
#ifndef _WIN32
  ::signal(SIGPIPE, SIG_IGN);
  do {
    const int fd = ::open(maybe_pipe.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
#else
  (void)maybe_pipe;
#endif
  done.wait();
  return false;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How the log names a file it treats as absent.
std::string absent_line(const fs::path& file, Kind kind) {
  const std::string why = kind == Kind::oversized ? "larger than" : "not a regular file";
  return fmt::format("] {}: {}", platform::display(file), why);
}

// The start-up check with each file it reads made into something else: the check ends, offers
// nothing it should not, and says once which file it left aside.
TEST(KeptFiles, TheCheckTreatsAnythingButARegularFileAsAbsent) {
  struct Case {
    std::string file;
    std::string content;  // what the file would say if it were read anyway
    // The log line that shows the content was taken (it must not be there).
    std::string taken;
  };
  const Case cases[] = {
      {"updater.json", R"({"enabled": false})", "] updater disabled\n"},
      {"latest.json", R"({"version": "1.4.0"})", "] UPDATE available remote=1.4.0"},
      {"velmora-installing.txt", "1.4.0\n", "installed build reports 0.2.0, not 1.4.0"},
      {"velmora-skipped-versions.txt", "1.4.0\n", "version 1.4.0 was rolled back before"},
  };
  for (const Kind kind : kinds()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} as {}", c.file, name_of(kind)));
      LauncherDir dir;
      // The server is asked when the local manifest is left aside: a closed port on loopback.
      if (c.file != "updater.json") dir.point_at("http://127.0.0.1:9/manifest");
      if (c.file != "latest.json") dir.write_manifest(R"({"version": "1.4.0"})");
      const fs::path file = dir.bin() / c.file;
      make(kind, file, c.content);
      CheckOutcome outcome;
      if (!returns([&] { outcome = dir.run(); }, file)) {
        ADD_FAILURE() << "the check blocked";
        continue;
      }
      const std::string log = slurp(dir.log_file());
      EXPECT_EQ(count(log, absent_line(file, kind)), 1u) << log;
      EXPECT_EQ(count(log, c.taken), 0u) << log;
      EXPECT_FALSE(fs::exists(dir.bin() / "velmora-skipped-versions.txt") &&
                   c.file != "velmora-skipped-versions.txt")
          << "a version was skipped on the word of " << c.file;
    }
  }
}

// The start that finishes an interrupted install, and the confirmation of a good start, read the
// installing record too: neither waits on it nor takes what it does not hold for a version.
TEST(KeptFiles, AnInstallingRecordThatIsNoFileFinishesNoInstall) {
  for (const Kind kind : kinds()) {
    SCOPED_TRACE(name_of(kind));
    testing::TempDir tmp;
    const fs::path dir = tmp.path() / "bin";
    fs::create_directory(dir);
    const fs::path record = dir / "velmora-installing.txt";
    std::ofstream(dir / kFiles.old_copy) << "previous";
    make(kind, record, "0.2.0\n");
    const UpdateLog log{dir / "velmora-update.log"};
    EXPECT_TRUE(returns([&] { resolve_interrupted_install(dir, "0.2.0", log); }, record))
        << "the start blocked";
    EXPECT_TRUE(returns([&] { confirm_good_start(dir, "0.2.0", log); }, record))
        << "the confirmation blocked";
    const std::string text = slurp(log.file);
    EXPECT_EQ(count(text, absent_line(record, kind)), 1u) << text;
    EXPECT_EQ(count(text, "install: "), 0u) << text;
    // Nothing of the install was finished or undone on its word.
    EXPECT_TRUE(fs::exists(dir / kFiles.old_copy));
    EXPECT_FALSE(fs::exists(dir / "velmora-skipped-versions.txt"));
  }
}

// The log is appended to its own regular file only: never through a link into another file,
// never blocking on a pipe.
TEST(KeptFiles, TheLogIsWrittenOnlyToARegularFileOfItsOwn) {
  for (const Kind kind : kinds()) {
    if (kind == Kind::oversized) continue;  // bounded at start, see the instance's test
    SCOPED_TRACE(name_of(kind));
    testing::TempDir tmp;
    fs::create_directory(tmp.path() / "bin");
    const fs::path file = tmp.path() / "bin" / "velmora-update.log";
    make(kind, file, "someone else's file\n");
    const UpdateLog log{file};
    EXPECT_TRUE(returns([&] { log("GET x"); }, file)) << "the log blocked";
    if (kind == Kind::link) {
      EXPECT_EQ(slurp(tmp.path() / "elsewhere-velmora-update.log"), "someone else's file\n");
      EXPECT_TRUE(fs::is_symlink(file));
    }
  }
}

// Beneath all of the above: the platform's reads and writes of a kept file refuse whatever is no
// regular file, before they touch it, and read no more than they are allowed.
TEST(KeptFiles, ThePlatformReadsAndWritesOnlyRegularFiles) {
  for (const Kind kind : kinds()) {
    if (kind == Kind::oversized) continue;
    SCOPED_TRACE(name_of(kind));
    testing::TempDir tmp;
    fs::create_directory(tmp.path() / "bin");
    const fs::path file = tmp.path() / "bin" / "velmora-installing.txt";
    make(kind, file, "1.4.0\n");
    const std::string refused(platform::kNotRegularFile);
    EXPECT_TRUE(
        returns([&] { EXPECT_EQ(platform::read_kept_file(file, 64).error(), refused); }, file));
    EXPECT_TRUE(
        returns([&] { EXPECT_EQ(platform::write_file(file, "2.0.0\n").error(), refused); }, file));
    EXPECT_TRUE(
        returns([&] { EXPECT_EQ(platform::append_file(file, "2.0.0\n").error(), refused); }, file));
    if (kind == Kind::link) {
      EXPECT_EQ(slurp(tmp.path() / "elsewhere-velmora-installing.txt"), "1.4.0\n");
    }
  }

  testing::TempDir tmp;
  const fs::path file = tmp.write("velmora-skipped-versions.txt", "1.4.0\n");
  EXPECT_EQ(platform::read_kept_file(file, 6).value(), "1.4.0\n");
  EXPECT_EQ(platform::read_kept_file(file, 5).error(), "larger than 5 bytes");
  EXPECT_EQ(platform::read_kept_file(tmp.path() / "missing", 5).value(), std::nullopt);
  ASSERT_TRUE(platform::write_file(file, "2\n"));
  EXPECT_EQ(slurp(file), "2\n");
}

}  // namespace
}  // namespace velmora::update

/*
 * Checks how update log entries are formatted, where the log file goes and how entries reach it.
 * The log takes its clock as a function, so the test freezes time at 42 s and 43 s after the epoch
 * and compares the file's whole text. A log that cannot be written must stay silent, so those
 * cases look only at the file system afterwards.
 */
#include "update/update_log.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "platform/platform.hpp"

namespace velmora::update {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(std::chrono::milliseconds since_epoch) {
  return system_clock::time_point(since_epoch);
}

TEST(UpdateLog, LineFormatWithWholeUnixSeconds) {
  using std::chrono::milliseconds;
  // The milliseconds are cut off, not rounded: 1700000000999 ms gives 1700000000.
  EXPECT_EQ(log_line(at(milliseconds(1'700'000'000'999)), "GET x"), "[1700000000] GET x\n");
  EXPECT_EQ(log_line(at(milliseconds(0)), "a"), "[0] a\n");
  // Times before the epoch are clamped to 0, so no negative stamp is written.
  EXPECT_EQ(log_line(at(milliseconds(-1)), "before"), "[0] before\n");
  EXPECT_EQ(log_line(at(milliseconds(-86'400'000'000)), "long before"), "[0] long before\n");
  EXPECT_EQ(log_line(at(milliseconds(1'000)), "two\nlines"), "[1] two\nlines\n");
}

TEST(UpdateLog, LivesBesideTheExecutable) {
  EXPECT_EQ(log_path(std::filesystem::path("/opt/velmora/velmora")),
            "/opt/velmora/velmora-update.log");
  // Without a known directory the bare file name remains, which is relative to the working
  // directory.
  EXPECT_EQ(log_path(fail("no executable")), "velmora-update.log");
  EXPECT_EQ(log_path(std::filesystem::path("velmora")), "velmora-update.log");
}

TEST(UpdateLog, AppendsAndNeverFails) {
  testing::TempDir dir;
  const UpdateLog log{dir.path() / "velmora-update.log",
                      [] { return at(std::chrono::seconds(42)); }};
  log("first");
  log("second\nspans two lines");
  // A second log on the same file must add to it, not truncate it.
  const UpdateLog again{log.file, [] { return at(std::chrono::seconds(43)); }};
  again("third");
  EXPECT_EQ(platform::read_file(log.file),
            "[42] first\n[42] second\nspans two lines\n[43] third\n");

  // A directory that does not exist, or a directory in the file's place: nothing happens.
  const UpdateLog nowhere{dir.path() / "missing" / "velmora-update.log", log.clock};
  nowhere("lost");
  EXPECT_FALSE(std::filesystem::exists(nowhere.file));
  std::filesystem::create_directory(dir.path() / "taken.log");
  UpdateLog{dir.path() / "taken.log", log.clock}("lost too");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken.log"));
}

}  // namespace
}  // namespace velmora::update

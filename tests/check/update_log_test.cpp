/*
 * Pins the text of a log line, the place of the log file, and the limits that keep values,
 * messages and the file itself short. An UpdateLog pairs a file with a clock, and calling it
 * appends one stamped entry. Most tests pass a clock frozen at 42 seconds, so the expected text
 * can be written out exactly.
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
  // Milliseconds are dropped, not rounded: 1'700'000'000'999 ms is stamped 1700000000.
  EXPECT_EQ(log_line(at(milliseconds(1'700'000'000'999)), "GET x"), "[1700000000] GET x\n");
  EXPECT_EQ(log_line(at(milliseconds(0)), "a"), "[0] a\n");
  // Times before the epoch are stamped 0, never a negative number.
  EXPECT_EQ(log_line(at(milliseconds(-1)), "before"), "[0] before\n");
  EXPECT_EQ(log_line(at(milliseconds(-86'400'000'000)), "long before"), "[0] long before\n");
  EXPECT_EQ(log_line(at(milliseconds(1'000)), "two\nlines"), "[1] two\nlines\n");
}

TEST(UpdateLog, LivesBesideTheExecutable) {
  EXPECT_EQ(log_path(std::filesystem::path("/opt/velmora/velmora")),
            "/opt/velmora/velmora-update.log");
  // Without a known executable the log gets a bare relative name, which resolves against the
  // working directory.
  EXPECT_EQ(log_path(fail("no executable")), "velmora-update.log");
  EXPECT_EQ(log_path(std::filesystem::path("velmora")), "velmora-update.log");
}

TEST(UpdateLog, AppendsAndNeverFails) {
  testing::TempDir dir;
  const UpdateLog log{dir.path() / "velmora-update.log",
                      [] { return at(std::chrono::seconds(42)); }};
  log("first");
  log("second\nspans two lines");
  // A second logger on the same file must add to the earlier lines, not truncate them.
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

TEST(UpdateLog, LongValuesAreCutOnACharacter) {
  const std::string cut(kCutMark);
  const struct {
    std::string value, logged;
  } cases[] = {
      {"0.3.0", "0.3.0"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + cut},
      {std::string(1'000'000, '9'), std::string(200, '9') + cut},
  };
  for (const auto& [value, logged] : cases) EXPECT_EQ(log_value(value), logged);
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "ä";
  // Each "ä" takes two bytes in UTF-8, so 400 bytes are 200 characters: the limit counts
  // characters.
  EXPECT_EQ(log_value(umlauts), umlauts.substr(0, 400) + cut);
}

TEST(UpdateLog, StaysBoundedWhileWriting) {
  testing::TempDir dir;
  const UpdateLog log{dir.path() / "velmora-update.log",
                      [] { return at(std::chrono::seconds(42)); }};
  // One message far beyond a line's bound is cut, never split inside a character.
  std::string huge = "x";
  // The leading "x" puts every two-byte "ä" at an odd offset, so a cut at an even byte count would
  // land inside a character.
  for (int i = 0; i < 500'000; ++i) huge += "ä";
  log(huge);
  const auto one = platform::read_file(log.file);
  ASSERT_TRUE(one);
  // The spare 32 bytes leave room for what surrounds the message, such as "[42] " and the newline.
  EXPECT_LE(one->size(), kLoggedMessageBytes + 32);
  EXPECT_TRUE(one->ends_with(std::string(kCutMark) + "\n"));
  // Lines of one start never take the log beyond its bound; the newest stays.
  const std::string line(1000, 'y');
  // Each entry is 1006 bytes with stamp and newline, so the loop hands over 1,207,200 bytes.
  for (int i = 0; i < 1200; ++i) log(line);
  log("last");
  const auto size = std::filesystem::file_size(log.file);
  EXPECT_LE(size, kLogWrittenBytes);
  // A lower bound as well, so that dropping nearly the whole log to stay small would fail.
  EXPECT_GE(size, kLogKeptBytes / 2);
  EXPECT_TRUE(platform::read_file(log.file)->ends_with("[42] last\n"));
}

}  // namespace
}  // namespace velmora::update

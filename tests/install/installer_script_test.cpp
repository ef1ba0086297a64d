/*
 * Checks the POSIX installer script in two ways. One test passes awkward values through
 * shell_quote to a real /bin/sh and expects the same bytes back. The other builds the script text
 * from a folder name holding a quote, looks for the lines that must and must not be there, and
 * then spoils one input at a time to see the build refused.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdlib>
#include <filesystem>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "update/install/installer_script.hpp"

namespace velmora::update {
namespace {

using namespace std::string_literals;

// Runs a shell line with /bin/sh and returns what it printed.
std::string run_shell(const std::string& body) {
  // The script and its output share one temporary folder, so the redirect needs no cleaning up of
  // its own. Both paths stand in single quotes on the command line.
  const testing::TempDir dir("quote");
  const auto script = dir.write("s.sh", body);
  const auto out = dir.path() / "out";
  const int rc =
      std::system(fmt::format("/bin/sh '{}' > '{}'", script.string(), out.string()).c_str());
  EXPECT_EQ(rc, 0);
  return testing::slurp(out);
}

// printf '%s' adds no line end, so the output can be compared exactly, even for the empty string
// or a value with its own line break.
TEST(PosixScript, QuotedValuesReachTheShellUnchanged) {
  const std::string values[] = {
      "plain",          "it's",        "'",     "''", "$(echo pwned)", "`echo pwned`", "a\"b",
      "line\nbreak",    "back\\slash", "$HOME", "*",  "; rm -rf x",    "-n",           "",
      "\xff\xfe bytes", "tab\there"};
  for (const auto& value : values) {
    EXPECT_EQ(run_shell("printf '%s' " + shell_quote(value) + "\n"), value) << value;
  }
}

TEST(PosixScript, TextAndRefusals) {
  // The quote in the folder name makes each path need escaping: v'l has to appear as v'\''l, which
  // closes the string, adds a quoted quote and opens it again.
  const std::string d = "/opt/v'l/";
  const InstallerPaths paths{d + "velmora",
                             d + "velmora.old",
                             d + "velmora_update",
                             d + "velmora_apply_update.sh",
                             d + "velmora-instance.lock",
                             d + "velmora-started",
                             d + "velmora-update.log",
                             d + "velmora-skipped-versions.txt",
                             d + "velmora-installing.txt"};
  const auto text = posix_script_text(paths, "1.2.3'$(x)");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("#!/bin/sh\nexe='/opt/v'\\''l/velmora'\n")) << *text;
  for (const char* line :
       {"new='/opt/v'\\''l/velmora_update'\n", "lock='/opt/v'\\''l/velmora-instance.lock'\n",
        "marker='/opt/v'\\''l/velmora-started'\n", "version='1.2.3'\\''$(x)'\n",
        "installing='/opt/v'\\''l/velmora-installing.txt'\n"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }
  // The values are only ever used quoted; the launcher is waited for by its lock, not its id.
  EXPECT_NE(text->find("mv -fT -- \"$new\" \"$exe\""), std::string::npos);
  EXPECT_NE(text->find("flock -w 60 \"$lock\" true"), std::string::npos);
  EXPECT_NE(text->find("within 30 s"), std::string::npos);
  EXPECT_EQ(text->find("pid="), std::string::npos);

  for (int field = 0; field < 10; ++field) {
    // A fresh copy each round keeps the damage to one field. The nine paths and the version make
    // ten rounds, and the s suffix keeps the NUL in the added text, where a plain literal would
    // end before it.
    InstallerPaths bad = paths;
    std::string version = "1.2.3";
    std::string* values[] = {
        &bad.exe,    &bad.old_copy, &bad.verified_download, &bad.script,     &bad.lock,
        &bad.marker, &bad.log,      &bad.skipped,           &bad.installing, &version};
    *values[field] += "\0x"s;
    const auto refused = posix_script_text(bad, version);
    ASSERT_FALSE(refused.has_value()) << field;
    EXPECT_EQ(refused.error(), "Keine Update-Datei");
  }
}

}  // namespace
}  // namespace velmora::update

#include "update/install/windows_installer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "update/update_files.hpp"

namespace velmora::update {
namespace {

using namespace std::string_literals;

WindowsInstallValues values_in(const std::string& dir) {
  return {dir + "\\velmora.exe",
          dir + "\\velmora.exe.old",
          dir + "\\velmora_update.exe",
          dir + "\\velmora_apply_update.bat",
          dir + "\\velmora-instance.lock",
          dir + "\\velmora-instance.pid",
          dir + "\\velmora-started",
          dir + "\\velmora-installing.txt",
          dir + "\\velmora-skipped-versions.txt",
          dir + "\\velmora-update.log",
          "C:\\Windows\\system32",
          dir + "\\velmora-installing.pid",
          "1.4.0",
          1700000000,
          false,
          dir + "\\velmora-launched",
          dir + "\\velmora-install-tries.txt"};
}

// Splits at CR LF pairs and drops the pairs. Text after the last pair is not returned:
// "a\r\nb\r\nc" gives "a" and "b". The batch text loses nothing by this, as it has to end with a
// pair.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(WindowsBatch, AsciiCrLfAndNothingThatAValueCouldExpandInto) {
  const std::string text = windows_batch_text();
  ASSERT_TRUE(text.ends_with("\r\n"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << i;
    // The pair is checked from both ends: a line feed needs a carriage return before it, and a
    // carriage return needs a line feed after it. The index tests keep the first and last byte
    // from looking outside the text.
    if (c == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    }
    if (c == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
    }
  }
  // "%" only for the for-loop variable that clears the environment: no value is ever read with
  // percent expansion, which would re-scan it (and which drops a lone "%" under Wine).
  std::string without_loop_variable = text;
  // In a batch file a loop variable is written with a doubled percent sign, so each use takes
  // three characters. The search starts from the front again after each removal and ends when none
  // is left; any percent sign still there is a real expansion.
  for (std::size_t at; (at = without_loop_variable.find("%%n")) != std::string::npos;)
    without_loop_variable.erase(at, 3);
  EXPECT_EQ(without_loop_variable.find('%'), std::string::npos);
  EXPECT_EQ(text.find("timeout"), std::string::npos);
}

TEST(WindowsBatch, LogLinesAndStepsOfTheInstall) {
  const auto lines = lines_of(windows_batch_text());
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (
      const auto& line : {
          "setlocal EnableExtensions EnableDelayedExpansion"s,
          "set \"msg=install: gave up waiting for the running launcher to end\""s,
          "set \"msg=install: rolled back !version!: could not put the new executable in place; offered again at a later start\""s,
          "set \"why=new version exited without confirming a good start\""s,
          "set \"why=no confirmation of a good start within 30 s\""s,
          "set \"msg=install: installed !version!\""s,
          "if \"!counting!\"==\"launch\" set \"why=new version did not start within 120 s\""s,
          // Tried again unless it ended by itself twice or was tried three times.
          "set \"msg=install: rolled back !version!: !why!; offered again at a later start\""s,
          "set \"msg=install: rolled back !version!: !why!; not offered again\""s,
          "if !failed! geq 2 goto skip_for_good"s,
          "if !all! geq 3 goto skip_for_good"s,
          // Only the process started here carries the flag, naming the executable it is to
          // replace; the deadline's count starts again at its launched marker.
          "set \"VELMORA_INSTALL_START=!exe!\""s,
          "if \"!counting!\"==\"launch\" if exist \"!launched!\" goto launched"s,
          "set \"msg=install: !version! not installed: the update file was gone before the swap\""s,
          // The new file is looked for before anything is moved.
          "if not exist \"!new!\" goto no_new_file"s,
          // A file held by another program is tried again.
          "set \"msg=install: the executable or the new file is held by another program; trying again in 1 s\""s,
          "goto put_in_place"s,
          "goto start_when_free"s,
          // The new version starts from its own name and moves over the executable once it has
          // confirmed; otherwise its file goes. Started to watch, the kept copy moves back.
          "start \"\" \"!new!\""s,
          "move /y \"!new!\" \"!exe!\" >nul 2>&1"s,
          "del /f /q \"!new!\" >nul 2>&1"s,
          "move /y \"!old!\" \"!exe!\" >nul 2>&1"s,
          "start \"\" \"!exe!\""s,
          // The system's programs by their full path, never found in the install folder.
          "\"!system!\\PING.EXE\" -n 2 127.0.0.1 >nul"s,
          "if errorlevel 1 if defined id \"!system!\\taskkill.exe\" /f /pid !id! >nul 2>&1"s,
          "type \"!record!\" >>\"!skipped!\" 2>nul"s,
          // Started to watch, it only waits for the running new version's confirmation.
          "if defined watch goto watch"s,
          // Its process id is gone only as it ends.
          "del /f /q \"!running!\" >nul 2>&1"s,
      }) {
    EXPECT_TRUE(has(line)) << line;
  }
  // Nothing deletes or renames the executable away: a file is at its name at every instant. The
  // new file moves over it only once the new version has confirmed.
  const auto confirmed = std::find(lines.begin(), lines.end(), ":confirmed");
  const auto moved = std::find(lines.begin(), lines.end(), "move /y \"!new!\" \"!exe!\" >nul 2>&1");
  EXPECT_LT(confirmed, moved);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "move /y \"!new!\" \"!exe!\" >nul 2>&1"), 1);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("del /f /q \"!exe!\""), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("move /y \"!exe!\"")) << line;
  }
  // No program is started by a bare name, which cmd would look up in the install folder first.
  for (const auto& line : lines) {
    for (const std::string program : {"ping ", "taskkill ", "PING.EXE", "taskkill.exe"}) {
      const auto at = line.find(program);
      if (at != std::string::npos) {
        EXPECT_EQ(line.rfind("\"!system!\\", at), at - 10) << line;
      }
    }
  }
}

TEST(WindowsPaths, NetworkFoldersAreToldApart) {
  const struct {
    std::string path;
    bool network;
  } cases[] = {
      {"\\\\server\\share\\Velmora", true},
      {"//server/share/Velmora", true},
      {"\\\\?\\UNC\\server\\share\\Velmora", true},
      {"\\\\.\\pipe\\x", true},
      {"\\\\?\\C:\\Users\\J\\Velmora", false},
      {"\\\\.\\d:\\Velmora", false},
      {"C:\\Users\\J\\AppData\\Local\\Programs\\Velmora", false},
      {"\\Velmora", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_network_path(c.path), c.network) << c.path;
}

TEST(WindowsInstallerEnvironment, CarriesEveryValueUnchanged) {
  const std::string dir = "C:\\Spiele & Tools\\J\xC3\xBCrgen 100%\\\xE6\xB8\xB8\xE6\x88\x8F!^";
  const auto entries = windows_installer_environment(values_in(dir));
  ASSERT_TRUE(entries.has_value()) << entries.error();
  const std::map<std::string, std::string> got(entries->begin(), entries->end());
  EXPECT_EQ(got.size(), entries->size());
  const std::map<std::string, std::string> expected{
      {"VELMORA_EXE", dir + "\\velmora.exe"},
      {"VELMORA_OLD", dir + "\\velmora.exe.old"},
      {"VELMORA_NEW", dir + "\\velmora_update.exe"},
      {"VELMORA_SELF", dir + "\\velmora_apply_update.bat"},
      {"VELMORA_LOCK", dir + "\\velmora-instance.lock"},
      {"VELMORA_HOLDER", dir + "\\velmora-instance.pid"},
      {"VELMORA_MARKER", dir + "\\velmora-started"},
      {"VELMORA_RECORD", dir + "\\velmora-installing.txt"},
      {"VELMORA_SKIPPED", dir + "\\velmora-skipped-versions.txt"},
      {"VELMORA_LOG", dir + "\\velmora-update.log"},
      {"VELMORA_SYSTEM", "C:\\Windows\\system32"},
      {"VELMORA_RUNNING", dir + "\\velmora-installing.pid"},
      {"VELMORA_LAUNCHED", dir + "\\velmora-launched"},
      {"VELMORA_TRIES", dir + "\\velmora-install-tries.txt"},
      {"VELMORA_VERSION", "1.4.0"},
      {"VELMORA_WATCH", ""},
      {"VELMORA_LF", "\n"},
      {"VELMORA_STARTED_HIGH", "170000"},
      {"VELMORA_STARTED_LOW", "0"},
  };
  EXPECT_EQ(got, expected);
  auto watching = values_in(dir);
  watching.watch = true;
  const auto watch_entries = windows_installer_environment(watching);
  ASSERT_TRUE(watch_entries.has_value());
  EXPECT_EQ((std::map<std::string, std::string>(watch_entries->begin(), watch_entries->end())
                 .at("VELMORA_WATCH")),
            "1");
  // Every name the batch reads is handed over.
  const std::string text = windows_batch_text();
  for (const auto& [name, value] : expected)
    EXPECT_NE(text.find("!" + name + "!"), std::string::npos) << name;
}

TEST(WindowsInstallerEnvironment, ValuesThatCannotBeHandedOverAreRefused) {
  for (const std::string& bad : {"a\"b"s, "a\rb"s, "a\nb"s, "a\0b"s, ""s}) {
    for (int field = 0; field < 13; ++field) {
      auto v = values_in("C:\\L");
      std::string* paths[] = {
          &v.exe,    &v.old_copy, &v.verified_download, &v.script, &v.lock,    &v.holder,
          &v.marker, &v.record,   &v.skipped,           &v.log,    &v.running, &v.launched,
          &v.tries};
      *paths[field] = bad.empty() ? bad : "C:\\L\\" + bad;
      const auto refused = windows_installer_environment(v);
      ASSERT_FALSE(refused.has_value()) << field;
      EXPECT_EQ(refused.error(), "Keine Update-Datei");
    }
  }
  auto v = values_in("C:\\L");
  v.version = "1.0\0x"s;
  EXPECT_FALSE(windows_installer_environment(v).has_value());
  v.version = "1.0 & echo \"x\" %PATH% !x!";  // only ever text in a log line
  EXPECT_TRUE(windows_installer_environment(v).has_value());
}

TEST(WindowsInterpreter, CommandLineNamesNoPath) {
  // The batch is named relative to the current folder, so the process has to be started in the
  // install folder. The folder's own characters then never appear in a line that cmd parses. /D
  // keeps cmd from running AutoRun commands first.
  EXPECT_EQ(windows_interpreter_command_line("C:\\Windows\\system32\\cmd.exe"),
            R"("C:\Windows\system32\cmd.exe" /D /C ".\velmora_apply_update.bat")");
}

}  // namespace
}  // namespace velmora::update

// The Windows platform layer against the real system calls (under Wine in the test run).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <windows.h>
#include "platform/platform.hpp"
#include "platform/win32/platform_win32.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// "Jürgen 100% & 游戏 😀": umlaut, percent, ampersand, CJK and a character outside the BMP.
const std::string kUnicodeName = "J\xC3\xBCrgen 100% & \xE6\xB8\xB8\xE6\x88\x8F \xF0\x9F\x98\x80";

// Every test works in a directory of its own whose name holds a space, a percent sign, an
// ampersand, CJK and an emoji, so each path built on `dir` also checks that the layer passes such
// names to the system unharmed.
struct Win32Platform : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::random_device seed;
    // The random number keeps two runs, or a leftover of an earlier one, from sharing a directory;
    // several tests count on their files being absent at the start.
    dir = fs::temp_directory_path() /
          path_from_text(fmt::format("velmora-win32-{} {}", seed(), kUnicodeName));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // With an error_code the removal cannot throw: a file still held open leaves the directory
    // behind instead of failing the test.
    fs::remove_all(dir, ec);
  }
};

TEST_F(Win32Platform, TextPathsRoundTripThroughUtf16) {
  const fs::path p = path_from_text(kUnicodeName);
  // The emoji lies outside the BMP, so its four UTF-8 bytes F0 9F 98 80 must become the surrogate
  // pair D83D DE00, two wchar_t on Windows.
  EXPECT_EQ(p.native(), L"J\u00FCrgen 100% & \u6E38\u620F \U0001F600");
  EXPECT_EQ(path_text(p), kUnicodeName);
  EXPECT_EQ(display(p), kUnicodeName);
  // An unpaired surrogate is no text: nullopt, and shown as U+FFFD.
  const fs::path broken(
      std::wstring(L"a\xD800"
                   L"b"));
  EXPECT_EQ(path_text(broken), std::nullopt);
  EXPECT_EQ(display(broken),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(Win32Platform, WholeFileWritesReadsAppendsAndDeletes) {
  const fs::path file = dir / path_from_text(fmt::format("{}.txt", kUnicodeName));
  ASSERT_TRUE(write_file(file, "eins\n"));
  ASSERT_TRUE(append_file(file, "zwei\n"));
  // Appending to a missing file creates it; no write has to come first.
  ASSERT_TRUE(append_file(dir / "new.log", "created\n"));
  EXPECT_EQ(read_file(file), "eins\nzwei\n");
  EXPECT_EQ(read_file(dir / "new.log"), "created\n");
  // The second write is shorter than what is there (4 bytes over 10), so it shows that the old
  // content is cut off: without truncation "drei\nzwei\n" would be read back.
  ASSERT_TRUE(write_file(file, "drei"));
  EXPECT_EQ(read_file(file), "drei");
  EXPECT_TRUE(metadata_exists(file));
  EXPECT_TRUE(platform::is_regular_file(file));
  EXPECT_TRUE(metadata_exists(dir));
  EXPECT_FALSE(platform::is_regular_file(dir));
  ASSERT_TRUE(remove_file(file));
  EXPECT_FALSE(metadata_exists(file));
}

TEST_F(Win32Platform, ErrorsCarryTheSystemsMessageAndCode) {
  const auto missing = read_file(dir / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
  // Something must stand before the code: the system's own message. Its wording depends on the
  // system's language, so only its presence is checked. Windows ends such messages with a line
  // break, which must not reach the text, as the next check shows.
  EXPECT_GT(missing.error().size(), std::string(" (os error 2)").size());
  EXPECT_EQ(missing.error().find('\n'), std::string::npos);
  EXPECT_TRUE(remove_file(dir / "missing.txt").error().ends_with("(os error 2)"));
  EXPECT_TRUE(os_error_text(5).ends_with(" (os error 5)"));
}

// Windows lets an open file be read or deleted only if its handle was opened with sharing for
// that. The read comes before close(), so write_all must already have handed its bytes to the
// system, and close() must still succeed after the file was deleted.
TEST_F(Win32Platform, AFileBeingWrittenCanBeReadAndDeletedMeanwhile) {
  const fs::path file = dir / "velmora_update.exe.part";
  auto out = OutputFile::create_new(file);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->write_all("partial"));
  EXPECT_EQ(read_file(file), "partial");
  EXPECT_TRUE(remove_file(file));
  EXPECT_TRUE(out->close());
}

TEST_F(Win32Platform, StagedFileIsNewSyncedAndRenamedIntoPlace) {
  const fs::path staged = dir / "velmora_update.exe.part";
  const fs::path target = dir / "velmora_update.exe";
  ASSERT_TRUE(write_file(target, "old"));
  {
    auto out = OutputFile::create_new(staged);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write_all("new build"));
    EXPECT_TRUE(out->sync());
    EXPECT_TRUE(out->close());
  }
  // The staged file is closed but still there, so create_new must refuse it rather than overwrite
  // it; the rename that follows, in contrast, replaces an existing target.
  const auto again = OutputFile::create_new(staged);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().ends_with("(os error 80)")) << again.error();  // ERROR_FILE_EXISTS
  ASSERT_TRUE(rename_file(staged, target));
  EXPECT_EQ(read_file(target), "new build");
  EXPECT_FALSE(metadata_exists(staged));
  EXPECT_FALSE(rename_file(staged, target));
}

// A file held without sharing (as a virus scanner holds a new executable) is waited for; a hold
// that outlasts the tries fails with the system's text. The identity of a file stays with it.
TEST_F(Win32Platform, ARenameWaitsWhileAFileIsHeld) {
  // Five tries have four pauses between them. At 100 ms each they span about 400 ms, enough for
  // the hold of 350 ms but not for the one of 2000 ms.
  const struct {
    int hold_ms;
    bool renamed;
  } cases[] = {{350, true}, {2000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold_ms);
    const fs::path from = dir / "staged";
    const fs::path to = dir / "velmora_update.exe";
    ASSERT_TRUE(write_file(from, "new"));
    ASSERT_TRUE(write_file(to, "old"));
    const auto before = file_identity(from);
    ASSERT_TRUE(before);
    // The target is held, not the source. Share mode 0 also denies delete access, which replacing
    // the file needs. The hold starts before the first try, so even the successful case reports at
    // least one wait.
    const HANDLE held = ::CreateFileW(to.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread scanner([&] {
      ::Sleep(static_cast<DWORD>(c.hold_ms));
      ::CloseHandle(held);
    });
    std::vector<std::string> waits;
    const auto renamed = rename_file_when_free(
        from, to, [&](const std::string& why) { waits.push_back(why); }, 5,
        std::chrono::milliseconds(100));
    // Joined before the checks and the clean-up: the thread closes the handle, and until then `to`
    // could be neither read nor removed. No ASSERT may stand between the thread's start and this
    // line, since returning with a joinable thread ends the process.
    scanner.join();
    EXPECT_EQ(renamed.has_value(), c.renamed) << (renamed ? "" : renamed.error());
    if (c.renamed) {
      EXPECT_GE(waits.size(), 1u);
    } else {
      // The callback runs once before each pause and not after the last try: five tries, four
      // calls.
      EXPECT_EQ(waits.size(), 4u);
    }
    if (c.renamed) {
      EXPECT_EQ(read_file(to), "new");
      EXPECT_EQ(file_identity(to), before);
    } else {
      // Either code may come back for a held target: 32 is a sharing violation, 5 is access
      // denied.
      EXPECT_TRUE(renamed.error().ends_with("(os error 32)") ||
                  renamed.error().ends_with("(os error 5)"))
          << renamed.error();
    }
    // After a successful rename `from` is gone already, which fs::remove reports as false without
    // throwing; after a failed one both files remain and must go.
    fs::remove(from);
    fs::remove(to);
  }
}

TEST_F(Win32Platform, FileLockIsHeldUntilDestroyedAndNamesItsHolder) {
  const fs::path lock_file = dir / "velmora-instance.lock";
  const fs::path holder = dir / "velmora-instance.pid";
  EXPECT_EQ(lock_holder_file(lock_file), holder);
  {
    auto first = FileLock::try_acquire(lock_file);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    // Held without sharing: the installer's test (writing the file) fails; the id is beside it.
    EXPECT_FALSE(write_file(lock_file, ""));
    EXPECT_FALSE(read_file(lock_file));
    EXPECT_EQ(read_file(holder), std::to_string(current_process_id()) + "\r\n");
    // A lock held elsewhere is no error but an empty optional, and it must come back promptly
    // instead of waiting for the holder. Errors are left for real failures, such as the missing
    // folder at the end of this test.
    const auto started = std::chrono::steady_clock::now();
    auto second = FileLock::try_acquire(lock_file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  // Released: the lock can be written again; the id stays for the installer.
  EXPECT_TRUE(write_file(lock_file, ""));
  EXPECT_TRUE(metadata_exists(holder));
  auto again = FileLock::try_acquire(lock_file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->has_value());
  EXPECT_TRUE(metadata_exists(lock_file));
  EXPECT_FALSE(FileLock::try_acquire(dir / "no-dir" / "x.lock"));
}

TEST_F(Win32Platform, ExecutablePathIsAbsoluteAndOurs) {
  const auto exe = current_exe();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "windows_unit_test.exe");
}

TEST_F(Win32Platform, StartedProgramGetsUnicodeEnvironmentAndWorkingDirectory) {
  auto system = system_directory();
  ASSERT_TRUE(system) << system.error();
  const fs::path cmd = *system / "cmd.exe";
  ASSERT_TRUE(platform::is_regular_file(cmd));
  // cmd creates a file named by the variable, in its working directory: the name arrives
  // intact only through a UTF-16 environment block.
  SpawnOptions options{dir, {{"VELMORA_PROBE", kUnicodeName}}, true, {}};
  // /V:ON makes cmd expand !VELMORA_PROBE! after it has parsed the line. With %VELMORA_PROBE% the
  // ampersand in the value could be read as a command separator.
  const std::string line =
      fmt::format(R"("{}" /D /V:ON /C "copy /y nul "!VELMORA_PROBE!" >nul")", display(cmd));
  ASSERT_TRUE(spawn_command_line(cmd, line, options));
  const fs::path expected = dir / path_from_text(kUnicodeName);
  // The spawn does not wait for cmd to finish, so the file is polled for, up to 200 times 50 ms,
  // or 10 s.
  for (int i = 0; i < 200 && !metadata_exists(expected); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(metadata_exists(expected));
}

TEST_F(Win32Platform, AProcessIsAliveByItsIdAndCreationTime) {
  const auto self = current_process_identity();
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(self->id, ::GetCurrentProcessId());
  // An id alone does not name a process, since Windows reuses ids; the creation time must match
  // too. Flipping its lowest bit stands for a later process. The id 1 << 40 does not fit a 32-bit
  // process id and must count as dead, not be cut down to 0.
  const struct {
    ProcessIdentity process;
    bool alive;
  } cases[] = {
      {*self, true},
      // The same id given to a later process.
      {{self->id, self->created ^ 1}, false},
      {{0xFFFFFFF0u, self->created}, false},
      {{std::uint64_t(1) << 40, self->created}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(process_alive(c.process), c.alive) << c.process.id;

  // The record's text, and what is not one.
  EXPECT_EQ(parse_process_record(process_record_text(*self)), *self);
  // The closing line break belongs to the record: "12 34" without it is refused, so a record cut
  // short cannot pass with a shortened number.
  for (const std::string_view text : {"", "x 1\r\n", "12", "12 34", "12 34\r\nmore", "-1 2\r\n"})
    EXPECT_EQ(parse_process_record(text), std::nullopt) << text;
}

TEST_F(Win32Platform, AStartedProgramIsRecordedBeforeItRunsAndEndsDead) {
  const fs::path record = dir / "velmora-installing.pid";
  auto system = system_directory();
  ASSERT_TRUE(system) << system.error();
  const fs::path cmd = *system / "cmd.exe";
  SpawnOptions options{dir, {}, true, record};
  // Three pings go out about a second apart, so the program lives for some two seconds: long
  // enough to be seen alive, short enough to be seen ending within the 30 s of the loop below.
  const std::string line = fmt::format(R"("{}" /D /C ""{}" -n 3 127.0.0.1 >nul")", display(cmd),
                                       display(*system / "PING.EXE"));
  ASSERT_TRUE(spawn_command_line(cmd, line, options));
  // Read once, without polling: the record must be complete when the spawn returns.
  const auto text = read_file(record);
  ASSERT_TRUE(text) << text.error();
  const auto started = parse_process_record(*text);
  ASSERT_TRUE(started) << *text;
  EXPECT_EQ(process_alive(*started), true);
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = process_alive(*started) == false;
  }
  EXPECT_TRUE(ended);
}

// Kept files under Windows' own rules: a folder or a reparse point is no regular file, and a
// file is read only up to its limit.
TEST_F(Win32Platform, KeptFilesAreReadOnlyWhenRegularAndSmallEnough) {
  const fs::path file = dir / "velmora-skipped-versions.txt";
  // A missing file is a success without a value, apart from the errors for a file that is too
  // large or not regular.
  EXPECT_EQ(read_kept_file(file, 16).value(), std::nullopt);
  ASSERT_TRUE(write_file(file, "1.4.0\n"));
  // The limit is inclusive: the text has 6 bytes, so 6 lets it through and 5 does not.
  EXPECT_EQ(read_kept_file(file, 6).value(), "1.4.0\n");
  EXPECT_EQ(read_kept_file(file, 5).error(), "larger than 5 bytes");
  // The tail has no such refusal: it gives the last 2 bytes together with the whole file's size,
  // 6.
  const auto tail = read_kept_tail(file, 2);
  ASSERT_TRUE(tail && *tail);
  EXPECT_EQ((*tail)->bytes, "0\n");
  EXPECT_EQ((*tail)->size, 6u);

  const fs::path folder = dir / "velmora-installing.txt";
  fs::create_directory(folder);
  EXPECT_EQ(read_kept_file(folder, 16).error(), kNotRegularFile);
  EXPECT_EQ(write_file(folder, "x").error(), kNotRegularFile);
  EXPECT_EQ(append_file(folder, "x").error(), kNotRegularFile);
  auto lock = FileLock::try_acquire(folder);
  EXPECT_FALSE(lock);
}

}  // namespace
}  // namespace velmora::platform

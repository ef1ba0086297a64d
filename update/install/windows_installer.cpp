/*
 * Builds what cmd needs to run the Windows installer: the batch text, the environment entries that
 * carry its values, and the command line that starts it; a separate check tells whether a folder
 * is on the network. The two line tables are templates. Fields in braces, such as the limits and
 * log texts, are filled in when the text is built, while names between exclamation marks stay for
 * cmd to expand as the batch runs. The batch copies the VELMORA_ variables to short names and
 * clears them before it starts a program, so the entries built here and those lines must agree on
 * each name.
 */
#include "update/install/windows_installer.hpp"

#include <fmt/format.h>
#include <array>
#include <span>
#include <string_view>

#include "platform/text.hpp"
#include "update/update_files.hpp"
#include "update/update_texts.hpp"

namespace velmora::update {
namespace {

// Every value is only ever read as !name! under delayed expansion: expanded once, after the
// line has been parsed, so "%", "&", "^", "!" and parentheses in a path stay plain characters.
// Existence checks decide each step, not errorlevels (Wine's move reports success for a file
// that is not there). Nothing here relies on `timeout`, which needs a console and which Wine's
// cmd lacks; ping on the loopback address waits one second wherever cmd runs. The system's
// programs are called by their full path in the system folder: by bare name cmd would look in
// the install folder (its working directory) first.
constexpr auto kBatchLines = std::to_array<std::string_view>({
    "@echo off",
    "rem Installs a new velmora.exe: waits for the running launcher to end, starts the new one",
    "rem from its own name and moves it over the executable once it confirms a good start, else",
    "rem discards it. Paths and the version come from the environment. Started to",
    "rem watch (a start found the new version in place, unconfirmed, and no installer at",
    "rem work), it goes straight to the confirmation wait for the running new version.",
    "setlocal EnableExtensions EnableDelayedExpansion",
    "set \"exe=!VELMORA_EXE!\"",
    "set \"old=!VELMORA_OLD!\"",
    "set \"new=!VELMORA_NEW!\"",
    "set \"lock=!VELMORA_LOCK!\"",
    "set \"holder=!VELMORA_HOLDER!\"",
    "set \"marker=!VELMORA_MARKER!\"",
    "set \"record=!VELMORA_RECORD!\"",
    "set \"skipped=!VELMORA_SKIPPED!\"",
    "set \"log=!VELMORA_LOG!\"",
    "set \"self=!VELMORA_SELF!\"",
    "set \"version=!VELMORA_VERSION!\"",
    "set \"lf=!VELMORA_LF!\"",
    "set \"high=!VELMORA_STARTED_HIGH!\"",
    "set \"low=!VELMORA_STARTED_LOW!\"",
    "set \"system=!VELMORA_SYSTEM!\"",
    "set \"running=!VELMORA_RUNNING!\"",
    "set \"watch=!VELMORA_WATCH!\"",
    "set \"launched=!VELMORA_LAUNCHED!\"",
    "set \"tried=!VELMORA_TRIES!\"",
    "rem The programs started from here do not inherit them.",
    "for %%n in (EXE OLD NEW LOCK HOLDER MARKER RECORD SKIPPED LOG SELF VERSION LF"
    " STARTED_HIGH STARTED_LOW SYSTEM RUNNING WATCH LAUNCHED TRIES INSTALL_START) do set "
    "\"VELMORA_%%n=\"",
    "set /a \"elapsed=0\"",
    "rem 1. Wait, {lock_wait_seconds} s at most, until the running launcher has let go of the "
    "lock.",
    "set /a \"tries=0\"",
    "if defined watch goto watch",
    ":wait_for_exit",
    "copy /y nul \"!lock!\" >nul 2>&1",
    "if not errorlevel 1 goto start_new",
    "if !tries! geq {lock_wait_seconds} goto gave_up",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto wait_for_exit",
    ":gave_up",
    "set \"msg={gave_up}\"",
    "call :log",
    "del /f /q \"!record!\" >nul 2>&1",
    "goto finish",
    "rem 2. Start the new version from its own name: the executable is not touched until the",
    "rem new version has confirmed, so whatever cuts this batch off leaves the previous one at",
    "rem its name (or the confirmed new one). A scanner may have taken the new file away",
    "rem meanwhile: then nothing is started.",
    ":start_new",
    "if not exist \"!new!\" goto no_new_file",
    "if exist \"!old!\" del /f /q \"!old!\" >nul 2>&1",
    "rem A virus scanner may hold the new file a moment, and it cannot be started then: tried",
    "rem again a second apart while a copy of it cannot be made (cmd sets no error level for a",
    "rem program it could not start).",
    "set \"probe=!new!.part-probe\"",
    "set /a \"tries=0\"",
    ":start_when_free",
    "del /f /q \"!probe!\" >nul 2>&1",
    "copy /b /y \"!new!\" \"!probe!\" >nul 2>&1",
    "if exist \"!probe!\" goto free",
    "if not exist \"!new!\" goto no_new_file",
    "if !tries! geq 10 goto held_too_long",
    "set \"msg={held}\"",
    "call :log",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto start_when_free",
    ":held_too_long",
    ">>\"!tried!\" echo !version! {passing_try}",
    "set \"msg={rolled_back}!version!: {not_in_place}{again}\"",
    "goto restart",
    ":free",
    "del /f /q \"!probe!\" >nul 2>&1",
    "rem 3. Wait, {launch_seconds} s at most, for its process to reach our code (its launched",
    "rem marker), then {confirm_seconds} s at most for its confirmation: counted waits, never the",
    "rem clock, which may be stepped meanwhile. A launcher that holds the lock names itself in",
    "rem the holder file: a name there and a free lock mean it has exited. Only the process",
    "rem started here carries the start flag (the executable it is to replace), not a start of",
    "rem the user's meanwhile.",
    "del /f /q \"!marker!\" >nul 2>&1",
    "del /f /q \"!launched!\" >nul 2>&1",
    "del /f /q \"!holder!\" >nul 2>&1",
    "set \"{start_flag}=!exe!\"",
    "start \"\" \"!new!\"",
    "set \"{start_flag}=\"",
    "set \"counting=launch\"",
    "set /a \"tries=0, limit={launch_seconds}\"",
    "goto health",
    ":watch",
    "set \"counting=confirm\"",
    "set /a \"tries=0, limit={confirm_seconds}\"",
    ":health",
    "if exist \"!marker!\" goto confirmed",
    "if \"!counting!\"==\"launch\" if exist \"!launched!\" goto launched",
    "set \"id=\"",
    "set /p id=<\"!holder!\"",
    "copy /y nul \"!lock!\" >nul 2>&1",
    "if not errorlevel 1 if defined id goto exited",
    "if !tries! geq !limit! goto no_confirmation",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto health",
    ":launched",
    "set \"counting=confirm\"",
    "set /a \"tries=0, limit={confirm_seconds}\"",
    "goto health",
    "rem 4. Confirmed: the new version, running, takes the executable's name in one step (a",
    "rem running program may be renamed). Started to watch, the new version is in place already",
    "rem and the kept copy goes. A virus scanner may hold either file for a moment: tried again.",
    ":confirmed",
    "if defined watch goto installed",
    "set /a \"tries=0\"",
    ":put_in_place",
    "move /y \"!new!\" \"!exe!\" >nul 2>&1",
    "if exist \"!exe!\" if not exist \"!new!\" goto installed",
    "if !tries! geq 10 goto not_in_place",
    "set \"msg={held}\"",
    "call :log",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto put_in_place",
    ":not_in_place",
    "rem The new version runs on from its own name this time; the next start is the previous one.",
    ">>\"!tried!\" echo !version! {passing_try}",
    "set \"msg={rolled_back}!version!: {not_in_place}{again}\"",
    "call :log",
    "goto cleaned_up",
    ":installed",
    "del /f /q \"!old!\" >nul 2>&1",
    "set \"msg={installed}!version!\"",
    "call :log",
    ":cleaned_up",
    "del /f /q \"!marker!\" >nul 2>&1",
    "del /f /q \"!launched!\" >nul 2>&1",
    "del /f /q \"!record!\" >nul 2>&1",
    "goto finish",
    ":no_new_file",
    "set \"msg=install: !version!{not_installed}{update_file_gone}\"",
    "goto restart",
    "rem 5. No confirmation: end the new version if it still holds the lock, let go of its file",
    "rem (or put the kept one back), record the try and start the previous one. A version is",
    "rem skipped for good once it ended by itself {failures_to_skip} times, or was tried",
    "rem {tries_in_all} times.",
    ":exited",
    "set \"why={exited}\"",
    "set \"outcome={failed_try}\"",
    "goto roll_back",
    ":no_confirmation",
    "set \"why={silent}{confirm_seconds} s\"",
    "if \"!counting!\"==\"launch\" set \"why={not_launched}{launch_seconds} s\"",
    "set \"outcome={passing_try}\"",
    ":roll_back",
    "if exist \"!marker!\" goto confirmed",
    "set \"id=\"",
    "set /p id=<\"!holder!\"",
    "copy /y nul \"!lock!\" >nul 2>&1",
    "if errorlevel 1 if defined id \"!system!\\taskkill.exe\" /f /pid !id! >nul 2>&1",
    "rem The new file goes once its process has let go of it; started to watch, the kept copy",
    "rem moves back over the new version in one step.",
    "set /a \"tries=0\"",
    "if defined watch goto restore",
    ":discard",
    "del /f /q \"!new!\" >nul 2>&1",
    "if not exist \"!new!\" goto restored",
    "if !tries! geq 10 goto restored",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto discard",
    ":restore",
    "move /y \"!old!\" \"!exe!\" >nul 2>&1",
    "if not exist \"!old!\" goto restored",
    "if !tries! geq 10 goto restored",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto restore",
    ":restored",
    ">>\"!tried!\" echo !version! !outcome!",
    "set /a \"failed=0, held=0\"",
    "rem Read by its name in the working directory (the install folder): Wine's cmd expands no",
    "rem !name! in the set of for /f.",
    "for /f \"usebackq delims=\" %%n in (\"{tries_name}\") do (",
    "  if \"%%n\"==\"!version! {failed_try}\" set /a \"failed+=1\"",
    "  if \"%%n\"==\"!version! {passing_try}\" set /a \"held+=1\"",
    ")",
    "set /a \"all=failed+held\"",
    "set \"msg={rolled_back}!version!: !why!{again}\"",
    "if !failed! geq {failures_to_skip} goto skip_for_good",
    "if !all! geq {tries_in_all} goto skip_for_good",
    "goto forget",
    ":skip_for_good",
    "type \"!record!\" >>\"!skipped!\" 2>nul",
    "set \"msg={rolled_back}!version!: !why!{not_again}\"",
    ":forget",
    "del /f /q \"!marker!\" >nul 2>&1",
    "del /f /q \"!launched!\" >nul 2>&1",
    ":restart",
    "call :log",
    "del /f /q \"!record!\" >nul 2>&1",
    "start \"\" \"!exe!\"",
    ":finish",
    "rem Its process id goes last: once it is gone, a start takes what is left as cut off.",
    "del /f /q \"!running!\" >nul 2>&1",
    "del /f /q \"!self!\" >nul 2>&1 & exit /b 0",
});

// Subroutines: a one-second pause, and a log line "[{unix seconds}] {msg}\n".
constexpr auto kSubroutineLines = std::to_array<std::string_view>({
    ":pause",
    "\"!system!\\PING.EXE\" -n 2 127.0.0.1 >nul",
    "set /a \"elapsed+=1\"",
    "exit /b 0",
    ":log",
    "rem The launcher's clock at the start plus the seconds waited here, in two halves (seconds",
    "rem over 10000 and the rest) so that cmd's 32-bit arithmetic lasts beyond 2038.",
    "set /a \"lo=low+elapsed, hi=high+lo/10000, lo=lo-lo/10000*10000\"",
    "set \"pad=\"",
    "if !lo! lss 1000 set \"pad=0\"",
    "if !lo! lss 100 set \"pad=00\"",
    "if !lo! lss 10 set \"pad=000\"",
    "if !hi! equ 0 (set \"hi=\" & set \"pad=\")",
    ">>\"!log!\" <nul set /p \"=[!hi!!pad!!lo!] !msg!!lf!\"",
    "exit /b 0",
});

}  // namespace

// Joins both tables into one text, filling each line by itself. The result depends on the limits
// alone, so installs of different versions into different folders get the same batch as long as
// the limits are equal.
std::string windows_batch_text(const InstallerLimits& limits) {
  std::string text;
  // The main lines must come first: cmd runs the file from the top. They end in "exit /b 0", which
  // keeps control from running on into ":pause" and ":log"; those are reached by "call" and return
  // through their own "exit /b 0".
  for (const auto lines : {std::span<const std::string_view>(kBatchLines),
                           std::span<const std::string_view>(kSubroutineLines)}) {
    // A table entry is one whole batch line without its line end. The long "for %%n" entry is two
    // adjacent literals that the compiler joins, so it stays a single line here too.
    for (const auto line : lines) {
      // The log texts and limits are filled in from their one home, shared with the POSIX script.
      text += fill_installer_text(line, limits, fmt::arg("start_flag", kInstallStartVariable),
                                  fmt::arg("tries_name", kInstallTriesName));
      // cmd looks for the labels of "goto" and "call" by scanning the file, and with bare line
      // feeds it can miss one, so the ending matters to the control flow and not just to the look
      // of the file.
      text += "\r\n";
    }
  }
  return text;
}

// Checks the paths first and returns at the first bad one, so a caller gets either the full set of
// entries or an error, never a part. A new value needs its entry here, its "set" line at the top
// of the batch and its name in the "for %%n" list that clears the variables; left out of that
// list, it would be inherited by the launcher the batch starts.
Result<platform::EnvironmentEntries> windows_installer_environment(const WindowsInstallValues& v) {
  using namespace std::string_view_literals;
  // Only values that must pass the path test belong in this list. The entries added further down
  // could not: VELMORA_WATCH is empty for an ordinary install, and VELMORA_LF is itself a line
  // feed.
  const platform::EnvironmentEntries paths{
      {"VELMORA_EXE", v.exe},
      {"VELMORA_OLD", v.old_copy},
      {"VELMORA_NEW", v.verified_download},
      {"VELMORA_LOCK", v.lock},
      {"VELMORA_HOLDER", v.holder},
      {"VELMORA_MARKER", v.marker},
      {"VELMORA_RECORD", v.record},
      {"VELMORA_SKIPPED", v.skipped},
      {"VELMORA_LOG", v.log},
      {"VELMORA_SELF", v.script},
      {"VELMORA_SYSTEM", v.system},
      {"VELMORA_RUNNING", v.running},
      {"VELMORA_LAUNCHED", v.launched},
      {"VELMORA_TRIES", v.tries},
  };
  for (const auto& [name, value] : paths) {
    // An empty value would leave its batch variable undefined, and commands such as "move" would
    // then be given "" as a file name. A double quote would end the quoted argument early, and a
    // NUL would end the entry within the environment block. The sv suffix is needed: it keeps the
    // NUL as the fourth character of the set, where a plain C string would stop before it.
    if (value.empty() || holds_any(value, "\"\r\n\0"sv)) return fail(std::string(kNoUpdateFile));
  }
  // The version is no file name; the batch puts it into log lines and the record of tries, so the
  // path test is not applied to it. Here too the sv suffix matters: without it the set would be
  // empty and match nothing.
  if (holds_any(v.version, "\0"sv)) return fail(std::string(kNoUpdateFile));
  platform::EnvironmentEntries entries = paths;
  entries.emplace_back("VELMORA_VERSION", v.version);
  // The batch asks only "if defined watch", and setting a variable to nothing leaves it undefined,
  // so the empty text means no. When defined, the batch skips the lock wait and the start of the
  // new version, and a rollback moves the kept copy back instead of deleting the new file.
  entries.emplace_back("VELMORA_WATCH", v.watch ? "1" : "");
  // The log's lines end with a line feed alone, which echo cannot write.
  entries.emplace_back("VELMORA_LF", "\n");
  // Split so that ":log" can add the waited seconds within 32 bits. A start at 1700009995 gives
  // 170000 and 9995; ten seconds later the low half is 10005, which carries one into the high half
  // and leaves 5, padded to 0005, and the log shows 1700010005.
  entries.emplace_back("VELMORA_STARTED_HIGH", std::to_string(v.started_at / 10000));
  // Written without leading zeros, as "set /a" reads a number that begins with 0 as octal: a
  // remainder of 9 goes over as "9", since "0009" would be an error. ":log" puts the zeros back
  // when it prints.
  entries.emplace_back("VELMORA_STARTED_LOW", std::to_string(v.started_at % 10000));
  return entries;
}

// Judges by the spelling alone and asks the system nothing, so a mapped drive such as "Z:\tools"
// counts as local. The launcher uses the answer to refuse an install folder before an update is
// tried there.
bool is_network_path(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // The length test comes first so that an empty or one-character path is answered without reading
  // past its end. Either slash counts as a separator, in any mix.
  if (path.size() < 2 || !separator(path[0]) || !separator(path[1])) return false;
  // "\\?\C:\…" and "\\.\C:\…" are local drives written in the long form; everything else
  // that starts with two separators reaches a server.
  if (path.size() >= 6 && (path[2] == '?' || path[2] == '.') && separator(path[3])) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, 'C' (0x43) into 'c' (0x63),
    // and brings no character that is not a letter into the range a to z.
    const char drive = static_cast<char>(path[4] | 0x20);
    // "\\?\C:\apps" has 'C' and ':' at positions 4 and 5 and is local; "\\?\UNC\server\share" has
    // 'U' and 'N' there and is on the network. Position 5 is why the path must have at least six
    // characters.
    return !(drive >= 'a' && drive <= 'z' && path[5] == ':');
  }
  return true;
}

// The line works only when the process starts in the install folder, which make_installer sets as
// the working directory. The interpreter's path is put between quotes as it is, with no escaping,
// so it must hold no quote itself.
std::string windows_interpreter_command_line(std::string_view interpreter) {
  std::string line = "\"";
  line += interpreter;
  // /C has to be the last switch, because cmd takes the rest of the line as the command. It also
  // makes cmd end with the batch, so the recorded process does not outlive the install and later
  // starts do not take it as still at work.
  line += "\" /D /C \".\\";
  // This must be the name under which the launcher writes the batch text into the install folder,
  // or cmd finds nothing to run.
  line += kWindowsFiles.installer;
  line += '"';
  return line;
}

}  // namespace velmora::update

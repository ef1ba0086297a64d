#include "update/windows_installer.hpp"

#include <array>
#include <span>
#include <string_view>

#include "update/installer_script.hpp"
#include "update/update_files.hpp"

namespace velmora::update {
namespace {

// Every value is only ever read as !name! under delayed expansion: expanded once, after the
// line has been parsed, so "%", "&", "^", "!" and parentheses in a path stay plain characters.
// Existence checks decide each step, not errorlevels (Wine's move reports success for a file
// that is not there). Nothing here relies on `timeout`, which needs a console and which Wine's
// cmd lacks; ping on the loopback address waits one second wherever cmd runs.
constexpr auto kBatchLines = std::to_array<std::string_view>({
    "@echo off",
    "rem Installs a new velmora.exe: waits for the running launcher to end, swaps the",
    "rem executables, starts the new one and restores the previous one unless the new one",
    "rem confirms a good start. Paths and the version come from the environment.",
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
    "rem The programs started from here do not inherit them.",
    "for %%n in (EXE OLD NEW LOCK HOLDER MARKER RECORD SKIPPED LOG SELF VERSION LF"
    " STARTED_HIGH STARTED_LOW) do set "
    "\"VELMORA_%%n=\"",
    "set /a \"elapsed=0\"",
    "rem 1. Wait, 60 s at most, until the running launcher has let go of the instance lock.",
    "set /a \"tries=0\"",
    ":wait_for_exit",
    "copy /y nul \"!lock!\" >nul 2>&1",
    "if not errorlevel 1 goto swap",
    "if !tries! geq 60 goto gave_up",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto wait_for_exit",
    ":gave_up",
    "set \"msg=install: gave up waiting for the running launcher to end\"",
    "call :log",
    "del /f /q \"!record!\" >nul 2>&1",
    "goto finish",
    "rem 2. Swap by renaming: the executable is never deleted before its successor is in place.",
    ":swap",
    "if exist \"!old!\" del /f /q \"!old!\" >nul 2>&1",
    "move /y \"!exe!\" \"!old!\" >nul 2>&1",
    "if exist \"!exe!\" goto not_aside",
    "move /y \"!new!\" \"!exe!\" >nul 2>&1",
    "if exist \"!exe!\" if not exist \"!new!\" goto start_new",
    "if exist \"!exe!\" del /f /q \"!exe!\" >nul 2>&1",
    "move /y \"!old!\" \"!exe!\" >nul 2>&1",
    "set \"msg=install: rolled back !version!: could not put the new executable in place\"",
    "goto restart",
    ":not_aside",
    "set \"msg=install: rolled back !version!: could not move the running executable aside\"",
    "goto restart",
    "rem 3. Start the new version; wait, 30 s at most, for its confirmation. A launcher that holds",
    "rem the lock names itself in the holder file: a name there and a free lock mean it has "
    "exited.",
    ":start_new",
    "del /f /q \"!marker!\" >nul 2>&1",
    "del /f /q \"!holder!\" >nul 2>&1",
    "start \"\" \"!exe!\"",
    "set /a \"tries=0\"",
    ":health",
    "if exist \"!marker!\" goto confirmed",
    "set \"id=\"",
    "set /p id=<\"!holder!\"",
    "copy /y nul \"!lock!\" >nul 2>&1",
    "if not errorlevel 1 if defined id goto exited",
    "if !tries! geq 30 goto no_confirmation",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto health",
    "rem 4. Confirmed.",
    ":confirmed",
    "del /f /q \"!old!\" >nul 2>&1",
    "del /f /q \"!marker!\" >nul 2>&1",
    "del /f /q \"!record!\" >nul 2>&1",
    "set \"msg=install: installed !version!\"",
    "call :log",
    "goto finish",
    "rem 5. No confirmation: end the new version if it still holds the lock, put the previous",
    "rem one back, remember the version as failed and start the previous one.",
    ":exited",
    "set \"why=new version exited without confirming a good start\"",
    "goto roll_back",
    ":no_confirmation",
    "set \"why=no confirmation of a good start within 30 s\"",
    ":roll_back",
    "if exist \"!marker!\" goto confirmed",
    "set \"id=\"",
    "set /p id=<\"!holder!\"",
    "copy /y nul \"!lock!\" >nul 2>&1",
    "if errorlevel 1 if defined id taskkill /f /pid !id! >nul 2>&1",
    "set /a \"tries=0\"",
    ":remove_new",
    "del /f /q \"!exe!\" >nul 2>&1",
    "if not exist \"!exe!\" goto restore",
    "if !tries! geq 10 goto restore",
    "call :pause",
    "set /a \"tries+=1\"",
    "goto remove_new",
    ":restore",
    "move /y \"!old!\" \"!exe!\" >nul 2>&1",
    "type \"!record!\" >>\"!skipped!\" 2>nul",
    "del /f /q \"!marker!\" >nul 2>&1",
    "set \"msg=install: rolled back !version!: !why!\"",
    ":restart",
    "call :log",
    "del /f /q \"!record!\" >nul 2>&1",
    "start \"\" \"!exe!\"",
    ":finish",
    "del /f /q \"!self!\" >nul 2>&1 & exit /b 0",
});

// Subroutines: a one-second pause, and a log line "[{unix seconds}] {msg}\n".
constexpr auto kSubroutineLines = std::to_array<std::string_view>({
    ":pause",
    "ping -n 2 127.0.0.1 >nul",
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

bool holds_any(std::string_view value, std::string_view chars) {
  return value.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

std::string windows_batch_text() {
  std::string text;
  for (const auto lines : {std::span<const std::string_view>(kBatchLines),
                           std::span<const std::string_view>(kSubroutineLines)}) {
    for (const auto line : lines) {
      text += line;
      text += "\r\n";
    }
  }
  return text;
}

Result<platform::EnvironmentEntries> windows_installer_environment(const WindowsInstallValues& v) {
  using namespace std::string_view_literals;
  const platform::EnvironmentEntries paths{
      {"VELMORA_EXE", v.exe},       {"VELMORA_OLD", v.old_copy},    {"VELMORA_NEW", v.new_file},
      {"VELMORA_LOCK", v.lock},     {"VELMORA_HOLDER", v.holder},   {"VELMORA_MARKER", v.marker},
      {"VELMORA_RECORD", v.record}, {"VELMORA_SKIPPED", v.skipped}, {"VELMORA_LOG", v.log},
      {"VELMORA_SELF", v.script},
  };
  for (const auto& [name, value] : paths) {
    if (value.empty() || holds_any(value, "\"\r\n\0"sv)) return fail(std::string(kNoUpdateFile));
  }
  if (holds_any(v.version, "\0"sv)) return fail(std::string(kNoUpdateFile));
  platform::EnvironmentEntries entries = paths;
  entries.emplace_back("VELMORA_VERSION", v.version);
  // The log's lines end with a line feed alone, which echo cannot write.
  entries.emplace_back("VELMORA_LF", "\n");
  entries.emplace_back("VELMORA_STARTED_HIGH", std::to_string(v.started_at / 10000));
  entries.emplace_back("VELMORA_STARTED_LOW", std::to_string(v.started_at % 10000));
  return entries;
}

// The script is named relative to the working directory, so the process must be started in the
// folder that holds it. In return, that folder's path does not appear on the command line, where
// cmd would parse its special characters. The interpreter path is quoted as given and must contain
// no quotes.
std::string windows_interpreter_command_line(std::string_view interpreter) {
  std::string line = "\"";
  line += interpreter;
  // /D keeps cmd from running AutoRun commands from the registry first, and /C ends it when the
  // script does.
  line += "\" /D /C \".\\";
  line += kWindowsFiles.installer;
  line += '"';
  return line;
}

}  // namespace velmora::update

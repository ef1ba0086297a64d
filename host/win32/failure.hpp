#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace velmora::host::win32 {

// Why the page cannot be shown. Each kind has its own German message for the user and a line
// for the update log.
enum class WebViewProblem {
  loader_missing,   // WebView2Loader.dll absent or unusable beside the executable
  runtime_missing,  // no WebView2 runtime installed
  runtime_too_old,  // older than the SDK's target (kRuntimeTarget); `detail` is its version
  start_failed,     // creating the environment or the controller failed
  process_failed,   // the runtime's browser or page process ended while we ran
  profile_folder,   // the web view's data folder (in `path`) cannot be created
  profile_in_use,   // the data folder (in `path`) still served by a browser process with other
                    // options
  windows_too_old,  // older than kOldestWindows; `detail` is the running version
};

struct WebViewFailure {
  WebViewProblem problem;
  std::string detail;            // the system's words, such as an HRESULT's text
  std::filesystem::path path{};  // the file or folder concerned, where there is one
};

// The runtime's official download page, named in every message about it.
inline constexpr const wchar_t* kRuntimeDownloadPage =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The runtime version the SDK was made for, as its options class reports it.
inline constexpr const wchar_t* kRuntimeTarget = VELMORA_WEBVIEW2_TARGET_VERSION;

// "message (0x80004005)": the system's text for an HRESULT, or "error" when it has none.
std::string hresult_text(HRESULT hr);

// The message box text; `folder` is the executable's folder.
std::wstring failure_message(const WebViewFailure& failure, const std::filesystem::path& folder);
// One line for the update log: "web view: …".
std::string failure_log_line(const WebViewFailure& failure, const std::filesystem::path& folder);

// The modal error box, owned by no window (the page's window is gone by then).
void show_failure_box(const std::wstring& text);

}  // namespace velmora::host::win32

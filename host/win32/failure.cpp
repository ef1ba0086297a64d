#include "host/win32/failure.hpp"

#include <fmt/format.h>

#include "host/win32/windows_version.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast of a pointer to our pointer. IGNORE_INSERTS leaves placeholders such as %1 in the
  // text, as no arguments are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  // System texts tend to end in a period and a line break, which would split the code from its
  // words: "Access is denied.\r\n" becomes "Access is denied (0x80070005)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  const std::string words = text.empty() ? "error" : platform::win32::narrow(text);
  // An HRESULT is signed and negative on failure; the cast gives the usual eight hex digits
  // instead of a minus sign.
  return fmt::format("{} (0x{:08X})", words, static_cast<unsigned long>(hr));
}

std::wstring failure_message(const WebViewFailure& failure, const std::filesystem::path& folder) {
  const std::wstring page = kRuntimeDownloadPage;
  const std::wstring detail = platform::win32::widen(failure.detail);
  switch (failure.problem) {
    case WebViewProblem::loader_missing:
      return L"Velmora kann nicht starten: Die Datei \u201EWebView2Loader.dll\u201C fehlt im "
             L"Programmordner oder ist beschädigt:\n" +
             folder.wstring() + L"\n\n(" + detail +
             L")\n\nBitte installieren Sie Velmora erneut; das Installationsprogramm legt die "
             L"Datei neben velmora.exe.";
    case WebViewProblem::runtime_missing:
      return L"Velmora benötigt die Microsoft Edge WebView2 Runtime. Bitte installieren Sie sie "
             L"und starten Sie Velmora erneut.\n\nDie Runtime erhalten Sie kostenlos bei "
             L"Microsoft:\n" +
             page;
    case WebViewProblem::runtime_too_old:
      return L"Die Microsoft Edge WebView2 Runtime auf diesem PC ist zu alt: Version " + detail +
             L". Velmora benötigt Version " + std::wstring(kRuntimeTarget) +
             L" oder neuer.\n\nBitte aktualisieren Sie die Runtime und starten Sie Velmora "
             L"erneut. Die aktuelle Runtime erhalten Sie kostenlos bei Microsoft:\n" +
             page;
    case WebViewProblem::start_failed:
      return L"Die Microsoft Edge WebView2 Runtime konnte nicht gestartet werden:\n" + detail +
             L"\n\nBitte installieren Sie die Runtime neu und starten Sie Velmora erneut. Die "
             L"Runtime erhalten Sie kostenlos bei Microsoft:\n" +
             page;
    case WebViewProblem::process_failed:
      return L"Die Microsoft Edge WebView2 Runtime wurde unerwartet beendet:\n" + detail +
             L"\n\nBitte starten Sie Velmora erneut. Tritt der Fehler wieder auf, installieren "
             L"Sie die Runtime neu. Sie erhalten sie kostenlos bei Microsoft:\n" +
             page;
    case WebViewProblem::profile_folder:
      return L"Velmora kann nicht starten: Der Datenordner\n" + failure.path.wstring() +
             L"\nkann nicht angelegt werden:\n" + detail +
             L"\n\nBitte prüfen Sie, ob dort eine Datei dieses Namens liegt, ob Sie dort "
             L"schreiben dürfen und ob auf dem Laufwerk noch Platz ist, und starten Sie Velmora "
             L"dann erneut.";
    case WebViewProblem::profile_in_use:
      return L"Velmora kann nicht starten: Der Datenordner\n" + failure.path.wstring() +
             L"\nwird noch von einem anderen Programm mit anderen Einstellungen verwendet, "
             L"vermutlich von einer anderen Velmora-Version, die gerade beendet wird:\n" +
             detail +
             L"\n\nBitte schließen Sie alle Velmora-Fenster, warten Sie einige Sekunden und "
             L"starten Sie Velmora dann erneut.";
    case WebViewProblem::windows_too_old:
      return L"Velmora benötigt Windows 10 (Version 1607) oder neuer. Auf diesem PC läuft "
             L"Windows " +
             detail + L".\n\nBitte aktualisieren Sie Windows und starten Sie Velmora dann erneut.";
  }
  return detail;
}

std::string failure_log_line(const WebViewFailure& failure, const std::filesystem::path& folder) {
  switch (failure.problem) {
    case WebViewProblem::loader_missing:
      return fmt::format("web view: WebView2Loader.dll missing or unusable in {}: {}",
                         platform::win32::narrow(folder.wstring()), failure.detail);
    case WebViewProblem::runtime_missing:
      return fmt::format("web view: WebView2 runtime not installed: {}", failure.detail);
    case WebViewProblem::runtime_too_old:
      return fmt::format("web view: WebView2 runtime {} is older than {}", failure.detail,
                         platform::win32::narrow(kRuntimeTarget));
    case WebViewProblem::start_failed:
      return fmt::format("web view: WebView2 runtime failed to start: {}", failure.detail);
    case WebViewProblem::process_failed:
      return fmt::format("web view: WebView2 runtime process failed: {}", failure.detail);
    case WebViewProblem::profile_folder:
      return fmt::format("web view: profile folder {} cannot be created: {}",
                         platform::win32::narrow(failure.path.wstring()), failure.detail);
    case WebViewProblem::profile_in_use:
      return fmt::format("web view: profile folder {} in use with other options: {}",
                         platform::win32::narrow(failure.path.wstring()), failure.detail);
    case WebViewProblem::windows_too_old:
      return fmt::format("start: Windows {} is older than Windows 10 version 1607 ({})",
                         failure.detail, version_text(kOldestWindows));
  }
  return "web view: " + failure.detail;
}

void show_failure_box(const std::wstring& text) {
  ::MessageBoxW(nullptr, text.c_str(), L"Velmora", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace velmora::host::win32

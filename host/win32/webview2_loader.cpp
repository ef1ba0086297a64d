#include "host/win32/webview2_loader.hpp"

#include <utility>

#include "host/win32/failure.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {

Result<WebView2Loader> WebView2Loader::load(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  // A full path and LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | SYSTEM32: the loader's own imports come
  // from its folder or the system, never from the current directory or PATH.
  HMODULE module = ::LoadLibraryExW(
      file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return fail(platform::win32::last_error().error());
  // GetProcAddress hands out untyped addresses; the SDK's header gives their real types.
  const auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
      ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  const auto version = reinterpret_cast<BrowserVersion>(reinterpret_cast<void*>(
      ::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create == nullptr || version == nullptr) {
    ::FreeLibrary(module);
    return fail("entry points missing");
  }
  return WebView2Loader(module, create, version);
}

WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(other.create_),
      version_(other.version_) {}

WebView2Loader::~WebView2Loader() {
  if (module_ != nullptr) ::FreeLibrary(module_);
}

Result<std::wstring> WebView2Loader::runtime_version() const {
  LPWSTR text = nullptr;
  const HRESULT hr = version_(nullptr, &text);
  std::wstring version = text != nullptr ? text : L"";
  if (text != nullptr) ::CoTaskMemFree(text);
  if (FAILED(hr)) return fail(hresult_text(hr));
  if (version.empty()) return fail("no runtime installed");
  return version;
}

}  // namespace velmora::host::win32

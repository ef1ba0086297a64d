#include "host/win32/webview2_loader.hpp"

#include <utility>

#include "host/win32/failure.hpp"
#include "host/win32/library_symbol.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {

Result<WebView2Loader> WebView2Loader::load(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  // A full path and LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | SYSTEM32: the loader's own imports come
  // from its folder or the system, never from the current directory or PATH.
  Module module(::LoadLibraryExW(file.c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module) return fail(platform::win32::last_error().error());
  // The SDK's header gives the entry points' real types.
  const auto create =
      library_symbol<CreateEnvironment>(module.get(), "CreateCoreWebView2EnvironmentWithOptions");
  const auto version =
      library_symbol<BrowserVersion>(module.get(), "GetAvailableCoreWebView2BrowserVersionString");
  const auto compare = library_symbol<CompareVersions>(module.get(), "CompareBrowserVersions");
  if (create == nullptr || version == nullptr || compare == nullptr)
    return fail("entry points missing");
  return WebView2Loader(std::move(module), create, version, compare);
}

bool WebView2Loader::older_than(const std::wstring& version, const wchar_t* target) const {
  int order = 0;
  return SUCCEEDED(compare_(version.c_str(), target, &order)) && order < 0;
}

Result<std::wstring> WebView2Loader::runtime_version() const {
  Owned<LPWSTR, &::CoTaskMemFree> text;
  const HRESULT hr = version_(nullptr, text.out());
  std::wstring version = text ? text.get() : L"";
  if (FAILED(hr)) return fail(hresult_text(hr));
  if (version.empty()) return fail("no runtime installed");
  return version;
}

}  // namespace velmora::host::win32

#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>

#include "WebView2.h"
#include "host/win32/owned.hpp"
#include "platform/result.hpp"

namespace velmora::host::win32 {

// WebView2Loader.dll, loaded by its full path from the executable's own folder (never through
// the DLL search path, where a planted copy could stand), and the entry points we call.
class WebView2Loader {
 public:
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  using CompareVersions = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

  static constexpr const wchar_t* kFileName = L"WebView2Loader.dll";

  // Fails with the reason in words when the file is missing or is no usable loader.
  static Result<WebView2Loader> load(const std::filesystem::path& folder);

  WebView2Loader(WebView2Loader&&) noexcept = default;
  WebView2Loader& operator=(WebView2Loader&&) = delete;

  // The installed runtime's version, or why there is none usable.
  Result<std::wstring> runtime_version() const;
  // CompareBrowserVersions: whether `version` is older than `target`; false where the loader
  // cannot tell (a version it does not read), so that only a known old runtime is refused.
  bool older_than(const std::wstring& version, const wchar_t* target) const;
  CreateEnvironment create_environment() const { return create_; }

 private:
  using Module = Owned<HMODULE, &::FreeLibrary>;

  WebView2Loader(Module module, CreateEnvironment create, BrowserVersion version,
                 CompareVersions compare)
      : module_(std::move(module)), create_(create), version_(version), compare_(compare) {}

  Module module_;
  CreateEnvironment create_;
  BrowserVersion version_;
  CompareVersions compare_;
};

}  // namespace velmora::host::win32

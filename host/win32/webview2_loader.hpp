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
// the DLL search path, where a planted copy could stand), and the two entry points we call.
class WebView2Loader {
 public:
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  static constexpr const wchar_t* kFileName = L"WebView2Loader.dll";

  // Fails with the reason in words when the file is missing or is no usable loader.
  static Result<WebView2Loader> load(const std::filesystem::path& folder);

  WebView2Loader(WebView2Loader&&) noexcept = default;
  WebView2Loader& operator=(WebView2Loader&&) = delete;

  // The installed runtime's version, or why there is none usable.
  Result<std::wstring> runtime_version() const;
  CreateEnvironment create_environment() const { return create_; }

 private:
  using Module = Owned<HMODULE, &::FreeLibrary>;

  WebView2Loader(Module module, CreateEnvironment create, BrowserVersion version)
      : module_(std::move(module)), create_(create), version_(version) {}

  Module module_;
  CreateEnvironment create_;
  BrowserVersion version_;
};

}  // namespace velmora::host::win32

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <fmt/format.h>
#include <chrono>
#include <expected>
#include <optional>

#include "host/page_bridge.hpp"
#include "host/page_gate.hpp"
#include "host/runtime.hpp"
#include "host/win32/environment_options.hpp"
#include "host/win32/failure.hpp"
#include "host/win32/profile_name.hpp"
#include "host/win32/webview2_loader.hpp"
#include "host/win32/win32_app.hpp"
#include "host/win32/windows_version.hpp"
#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {
namespace {

// Makes `folder` and the folders above it that are missing; the system's words when one cannot
// be made (a file in its place, no right to write, a full disk).
Status create_folders(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
    error = ::GetLastError();
  }
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return {};
  return fail(platform::os_error_text(static_cast<int>(error)));
}

// The install folder's own profile name: its full path folded as Windows compares paths.
std::wstring profile_of(const std::filesystem::path& install_folder) {
  std::wstring folded = install_folder.wstring();
  while (folded.size() > 3 && (folded.back() == L'\\' || folded.back() == L'/')) folded.pop_back();
  if (!folded.empty()) ::CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return profile_name(folded);
}

// The web view's profile: under the user's local application data, never beside the
// executable, whose folder the web view may not be allowed to write; one for each install
// folder (the profile shared by all folders before, the folder itself, is left as it is: an
// older version elsewhere may still use it). Made here, so that a folder that cannot be made is
// told apart from a runtime that does not start.
std::expected<std::filesystem::path, WebViewFailure> user_data_folder(
    const std::filesystem::path& install_folder) {
  PWSTR base = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(hr)) {
    if (base != nullptr) ::CoTaskMemFree(base);
    return std::unexpected(
        WebViewFailure{WebViewProblem::profile_folder, hresult_text(hr), L"%LOCALAPPDATA%"});
  }
  std::filesystem::path folder =
      std::filesystem::path(base) / L"Velmora" / L"WebView2" / profile_of(install_folder);
  ::CoTaskMemFree(base);
  if (auto made = create_folders(folder); !made)
    return std::unexpected(WebViewFailure{WebViewProblem::profile_folder, made.error(), folder});
  return folder;
}

std::string page_uri(const AppConfig& config, const WindowConfig& wc) {
  if (config.dev_url) return *config.dev_url;
  return std::string(kAppOrigin) + wc.page;
}

// The application's start and its loop, as the GTK backend does it: the runtime checked, the
// windows, the environment and its controllers, the setup step, the page's messages held until
// that step is done and then served, the loop until the last window is gone or an exit is
// requested. A web view that cannot run ends the loop with 1 and a message box.
class Win32Runtime final : public Runtime {
 public:
  Win32Runtime(AppConfig config, CommandHandler on_command, SetupStep setup)
      : config_(std::make_shared<const AppConfig>(std::move(config))),
        on_command_(std::move(on_command)),
        setup_(std::move(setup)) {}

  int run() override {
    const auto exe = platform::current_exe();
    folder_ = exe ? exe->parent_path() : std::filesystem::path();
    if (const auto windows = running_windows(); windows && !windows_supported(*windows))
      return stop_before_start({WebViewProblem::windows_too_old, version_text(*windows)});
    auto loader = WebView2Loader::load(folder_);
    if (!loader) return stop_before_start({WebViewProblem::loader_missing, loader.error()});
    auto version = loader->runtime_version();
    if (!version) return stop_before_start({WebViewProblem::runtime_missing, version.error()});
    // Older than the runtime the SDK was made for: its interfaces may be missing, and the
    // environment or a controller would fail later with a message that helps nobody.
    if (loader->older_than(*version, kRuntimeTarget))
      return stop_before_start({WebViewProblem::runtime_too_old,
                                platform::win32::narrow(version->substr(0, version->find(L' ')))});
    auto profile = user_data_folder(folder_);
    if (!profile) return stop_before_start(profile.error());
    profile_ = std::move(*profile);

    queue_ = std::make_shared<Win32UiQueue>();
    app_ = std::make_shared<Win32App>(config_, queue_);
    gate_ = make_page_gate(config_, app_, on_command_);
    for (const auto& wc : config_->windows) {
      if (!open_window(wc))
        return stop_before_start(
            {WebViewProblem::start_failed, platform::win32::last_error().error()});
    }
    loader_ = &*loader;
    start_environment();
    // The setup step starts as the loop does; the page's messages wait until it is done.
    app_->post([this](App&) { start_setup_step(setup_, app_, gate_); });

    MSG msg{};
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    queue_->close();
    // The web views let go of the runtime before the process ends, whichever way the loop did,
    // and the browser process is given the time to end: a new version started next may bring
    // other environment options, which the runtime refuses while the old browser process lives.
    for (const auto& [label, window] : app_->windows()) {
      if (window->alive()) ::ShowWindow(window->hwnd(), SW_HIDE);
      if (window->page() != nullptr) window->page()->close();
    }
    if (browser_ran_) wait_for_browser_exit();
    unwatch_browser();
    if (failure_) {
      show_failure_box(failure_message(*failure_, folder_));
      return 1;
    }
    return static_cast<int>(msg.wParam);
  }

 private:
  int stop_before_start(const WebViewFailure& failure) {
    if (config_->on_web_view_failure)
      config_->on_web_view_failure(failure_log_line(failure, folder_));
    show_failure_box(failure_message(failure, folder_));
    return 1;
  }

  bool open_window(const WindowConfig& wc) {
    auto window =
        Win32Window::create(wc, [app = std::weak_ptr<Win32App>(app_)](const std::string& label) {
          if (auto locked = app.lock()) locked->window_destroyed(label);
        });
    if (!window) return false;
    window->attach_page(make_page(wc, window));
    app_->add_window(std::move(window));
    return true;
  }

  std::shared_ptr<PageView> make_page(const WindowConfig& wc,
                                      const std::shared_ptr<Win32Window>& window) {
    PageHooks hooks{
        [gate = std::weak_ptr<MessageGate>(gate_), target = std::weak_ptr<Win32Window>(window)](
            nlohmann::json message, std::function<void(CommandReply)> reply) {
          auto open = gate.lock();
          auto held = target.lock();
          if (!open || !held || !held->alive()) return;
          open->push(PageMessage{held, std::move(message), std::move(reply)});
        },
        [this](WebViewFailure failure) { fail_later(std::move(failure)); },
        [this](HRESULT hr) { start_failed("controller", hr); },
        [this] { browser_ran_ = true; },
        [this] { browser_exited(); },
    };
    return std::make_shared<PageView>(window->hwnd(), config_, page_uri(*config_, wc), queue_,
                                      std::move(hooks));
  }

  // The browser process ended under the page: the runtime has closed every web view, which
  // must be made anew from a new environment. Once: a browser process that ends again will not
  // be helped by a third.
  void browser_exited() {
    if (remade_) {
      fail_later({WebViewProblem::process_failed, "browser process exited"});
      return;
    }
    remade_ = true;
    if (config_->on_web_view_failure)
      config_->on_web_view_failure("web view: browser process exited; the web view is made anew");
    // From the loop, not inside the runtime's event handler.
    queue_->push([this] {
      if (failure_) return;
      for (const auto& wc : config_->windows) {
        const auto window = app_->windows().find(wc.label);
        if (window != app_->windows().end() && window->second->alive())
          window->second->attach_page(make_page(wc, window->second));
      }
      start_environment();
    });
  }

  // An environment or controller that could not be made is tried again from a new environment,
  // a little later: right after a self-update the old version's runtime may still hold the
  // profile. ERROR_INVALID_STATE is the profile served by a browser process with other options
  // (an older version's, not yet ended): tried every half second while it may still end.
  void start_failed(const char* what, HRESULT hr) {
    const auto now = std::chrono::steady_clock::now();
    std::chrono::milliseconds delay{};
    bool give_up = false;
    if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
      if (!in_use_since_) in_use_since_ = now;
      give_up = now - *in_use_since_ >= kInUsePatience;
      delay = std::chrono::milliseconds(500);
    } else {
      give_up = ++start_retries_ >= kStartTries;
      delay = std::chrono::milliseconds(500 * start_retries_);
    }
    if (give_up) {
      const auto problem = hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
                               ? WebViewProblem::profile_in_use
                               : WebViewProblem::start_failed;
      fail_later({problem, fmt::format("{}: {}", what, hresult_text(hr)), profile_});
      return;
    }
    if (config_->on_web_view_failure)
      config_->on_web_view_failure(
          fmt::format("web view: {}: {}; trying again", what, hresult_text(hr)));
    const bool later = queue_->push_after(delay, [this] {
      if (!failure_) start_environment();
    });
    if (!later) start_environment();  // no timer to be had: at once, then
  }

  // The environment's BrowserProcessExited, where the runtime has it (ICoreWebView2Environment5),
  // for the wait at the end of the loop.
  void watch_browser(const ComPtr<ICoreWebView2Environment>& environment) {
    unwatch_browser();
    auto five = query<ICoreWebView2Environment5>(environment.Get(), IID_ICoreWebView2Environment5);
    if (!five) return;
    auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
        IID_ICoreWebView2BrowserProcessExitedEventHandler,
        [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
          browser_exited_ = true;
          return S_OK;
        });
    if (SUCCEEDED(five->add_BrowserProcessExited(handler.Get(), &browser_exited_token_))) {
      watched_ = std::move(five);
      browser_exited_ = false;
    }
  }
  void unwatch_browser() {
    if (watched_) watched_->remove_BrowserProcessExited(browser_exited_token_);
    watched_.Reset();
  }

  // With the controllers closed: messages go on being handled (the runtime's own among them)
  // until the browser process has ended, for at most kBrowserExitWait.
  void wait_for_browser_exit() {
    if (!watched_) return;
    const auto deadline = std::chrono::steady_clock::now() + kBrowserExitWait;
    while (!browser_exited_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const DWORD woke = ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()),
                                                       QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) break;
      MSG msg{};
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;  // the loop has already ended
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    if (!browser_exited_ && config_->on_web_view_failure)
      config_->on_web_view_failure("web view: the browser process did not end within 10 s");
    unwatch_browser();
  }

  void start_environment() {
    // Read by the runtime as the environment is made: the first colour of every controller.
    ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", kPageBackgroundVariable);
    auto options = make_environment_options();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT hr, ICoreWebView2Environment* environment) {
          if (FAILED(hr) || environment == nullptr) {
            start_failed("environment", FAILED(hr) ? hr : E_POINTER);
            return S_OK;
          }
          const ComPtr<ICoreWebView2Environment> held(environment);
          watch_browser(held);
          for (const auto& [label, window] : app_->windows())
            if (window->alive() && window->page() != nullptr) window->page()->start(held);
          return S_OK;
        });
    const HRESULT hr =
        loader_->create_environment()(nullptr, profile_.c_str(), options.Get(), handler.Get());
    if (FAILED(hr)) start_failed("environment", hr);
  }

  // From inside a web view handler: the windows go out of sight at once, the loop ends with 1,
  // and the message box follows once no handler is on the stack.
  void fail_later(WebViewFailure failure) {
    if (failure_) return;
    if (config_->on_web_view_failure)
      config_->on_web_view_failure(failure_log_line(failure, folder_));
    failure_ = std::move(failure);
    for (const auto& [label, window] : app_->windows())
      if (window->alive()) ::ShowWindow(window->hwnd(), SW_HIDE);
    ::PostQuitMessage(1);
  }

  std::shared_ptr<const AppConfig> config_;
  CommandHandler on_command_;
  SetupStep setup_;
  std::filesystem::path folder_;
  std::filesystem::path profile_;  // the web view's user data folder, made before any window
  std::shared_ptr<Win32UiQueue> queue_;
  std::shared_ptr<Win32App> app_;
  std::shared_ptr<MessageGate> gate_;
  std::optional<WebViewFailure> failure_;
  static constexpr int kStartTries = 4;
  int start_retries_ = 0;
  // How long a profile served with other options is tried again: the old version's browser
  // process ends a few seconds after its last web view.
  static constexpr auto kInUsePatience = std::chrono::seconds(5);
  std::optional<std::chrono::steady_clock::time_point> in_use_since_;
  static constexpr auto kBrowserExitWait = std::chrono::seconds(10);
  ComPtr<ICoreWebView2Environment5> watched_;
  EventRegistrationToken browser_exited_token_{};
  bool browser_exited_ = false;
  bool browser_ran_ = false;
  bool remade_ = false;  // the web views were made anew after the browser process ended  // a
                         // controller was made: there is a browser process to wait for
  const WebView2Loader* loader_ = nullptr;  // run()'s, alive while the loop runs
};

}  // namespace
}  // namespace velmora::host::win32

namespace velmora::host {

Result<std::unique_ptr<Runtime>> build_runtime(AppConfig config, CommandHandler on_command,
                                               SetupStep setup) {
  if (config.windows.empty()) return fail("no window configured");
  // The web view's objects live in a single-threaded apartment on this, the UI thread.
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return fail(win32::hresult_text(hr));
  HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                               IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  if (!win32::Win32Window::register_class(icon)) return fail(platform::win32::last_error().error());
  return std::make_unique<win32::Win32Runtime>(std::move(config), std::move(on_command),
                                               std::move(setup));
}

}  // namespace velmora::host

// The user's own proxy settings, as the system's control panel keeps them: a fixed proxy with
// its bypass list, or a proxy script (found by automatic detection or named by its address),
// which WinHTTP runs for each request's address. A script that cannot be had or run in time
// leaves the fixed proxy of the same settings, as the system's own clients fall back to it, and
// without one the request goes direct.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/proxy.hpp"
#include "net/url_parts.hpp"
#include "net/windows_proxy_list.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::net {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The longest a proxy script may take to be found, fetched and run for one address.
constexpr DWORD kScriptMilliseconds = 5000;

std::string take(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  GlobalFree(text);
  return out;
}

struct UserSettings {
  bool auto_detect = false;
  std::string script;
  std::string proxy;
  std::string bypass;
};

std::optional<UserSettings> user_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
  return UserSettings{ie.fAutoDetect == TRUE, take(ie.lpszAutoConfigUrl), take(ie.lpszProxy),
                      take(ie.lpszProxyBypass)};
}

struct ScriptAnswer {
  bool found = false;
  std::string proxy;  // empty: direct
  std::string bypass;
};

// Runs the proxy script for `url` through WinHTTP; nullopt when it fails.
std::optional<ScriptAnswer> ask_script(const std::wstring& url, const UserSettings& settings) {
  const HINTERNET session = WinHttpOpen(L"velmora", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return std::nullopt;
  const int ms = static_cast<int>(kScriptMilliseconds);
  WinHttpSetTimeouts(session, ms, ms, ms, ms);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  const std::wstring script = widen(settings.script);
  if (!settings.script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  // The script's own server may ask for the user's login.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  std::optional<ScriptAnswer> answer;
  if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    const std::string proxy = take(info.lpszProxy);
    const std::string bypass = take(info.lpszProxyBypass);
    answer = ScriptAnswer{true, info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy : "",
                          bypass};
  }
  WinHttpCloseHandle(session);
  return answer;
}

// ask_script within kScriptMilliseconds: WinHTTP's own time-outs do not cover running the script,
// so it runs on a thread of its own that is left to finish by itself when it takes longer.
std::optional<ScriptAnswer> ask_script_in_time(const std::wstring& url,
                                               const UserSettings& settings) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<ScriptAnswer>> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, url, settings] {
      auto answer = ask_script(url, settings);
      const std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->done.notify_all();
    }).detach();
  } catch (...) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(kScriptMilliseconds + 1000),
                             [&] { return shared->answer.has_value(); }))
    return std::nullopt;
  return *shared->answer;
}

// The script's answers of this process, by scheme and host: a script is found and run once per
// server, not for every request (a failed automatic detection would cost its time each time).
// nullopt when there was no answer.
std::optional<ProxyRoute> script_route(const std::string& url, const UrlParts& address,
                                       const UserSettings& settings) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<ProxyRoute>> known;
  const std::string key = address.scheme + "://" + address.host;
  {
    const std::lock_guard lock(mutex);
    if (const auto found = known.find(key); found != known.end()) return found->second;
  }
  const std::string how = settings.script.empty() ? "automatic detection" : "proxy script";
  std::optional<ProxyRoute> route;
  if (const auto answer = ask_script_in_time(widen(url), settings); !answer) {
    route = std::nullopt;
  } else if (const auto proxy = proxy_from_list(answer->proxy, address.scheme);
             !proxy || host_bypassed(address.host, answer->bypass)) {
    route = {"", false, how + ": DIRECT"};
  } else {
    route = {*proxy, true, how};
  }
  const std::lock_guard lock(mutex);
  known.emplace(key, route);
  return route;
}

}  // namespace

ProxyRoute system_proxy_route(const std::string& url) {
  const auto address = url_parts(url);
  if (!address) return {"", false, "address not understood"};
  const auto settings = user_settings();
  if (!settings) return {"", false, "Windows settings not readable"};
  if (settings->auto_detect || !settings->script.empty()) {
    if (auto route = script_route(url, *address, *settings)) return *route;
    if (settings->proxy.empty()) {
      return {"", false,
              settings->script.empty() ? "automatic detection failed" : "proxy script failed"};
    }
  }
  if (settings->proxy.empty()) return {"", false, "Windows settings: no proxy"};
  if (host_bypassed(address->host, settings->bypass))
    return {"", false, "Windows settings: bypass list"};
  const auto proxy = proxy_from_list(settings->proxy, address->scheme);
  if (!proxy) return {"", false, "Windows settings: no proxy for " + address->scheme};
  return {*proxy, true, "Windows settings"};
}

}  // namespace velmora::net

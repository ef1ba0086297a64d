#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "net/no_proxy.hpp"
#include "net/retry_after.hpp"
#include "net/windows_proxy_list.hpp"

namespace velmora::net {
namespace {

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct Environment {
  explicit Environment(const std::vector<std::pair<const char*, const char*>>& set) {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : set) setenv(name, value, 1);
  }
  ~Environment() {
    for (const char* name : kVariables) unsetenv(name);
  }
};

TEST(SystemProxyRoute, ReadsTheEnvironmentAsLibcurlDoes) {
  const char* upd = "https://updates.example.com/update/load/lastversion";
  const struct {
    std::vector<std::pair<const char*, const char*>> set;
    const char* url;
    const char* logged;
  } cases[] = {
      {{}, upd, "no proxy (no proxy variable set)"},
      {{{"https_proxy", "http://10.0.0.1:3128"}}, upd, "proxy 10.0.0.1:3128 (https_proxy)"},
      {{{"HTTPS_PROXY", "10.0.0.2:8080"}}, upd, "proxy 10.0.0.2:8080 (HTTPS_PROXY)"},
      {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       upd,
       "proxy a:1 (https_proxy)"},
      {{{"ALL_PROXY", "http://proxy.corp"}}, upd, "proxy proxy.corp:1080 (ALL_PROXY)"},
      {{{"all_proxy", "https://proxy.corp"}}, upd, "proxy proxy.corp:443 (all_proxy)"},
      {{{"HTTP_PROXY", "http://x:1"}},
       "http://updates.example.com/",
       "no proxy (no proxy variable set)"},
      {{{"http_proxy", "http://x:1"}}, "http://updates.example.com/", "proxy x:1 (http_proxy)"},
      {{{"https_proxy", ""}, {"all_proxy", "http://x:1"}}, upd, "no proxy (https_proxy empty)"},
      {{{"https_proxy", "http://x:1"}, {"no_proxy", "example.com"}}, upd, "no proxy (no_proxy)"},
      {{{"https_proxy", "http://x:1"}, {"NO_PROXY", ".Example.COM"}}, upd, "no proxy (NO_PROXY)"},
      {{{"https_proxy", "http://x:1"}, {"no_proxy", "ample.com, other"}},
       upd,
       "proxy x:1 (https_proxy)"},
      {{{"https_proxy", "http://x:1"}, {"no_proxy", "*"}}, upd, "no proxy (no_proxy)"},
      {{{"https_proxy", "http://x:1"}, {"no_proxy", "::1"}},
       "https://[::1]:8443/m",
       "no proxy (no_proxy)"},
      // A login in the proxy's address is used, never shown.
      {{{"https_proxy", "http://jo:s3cret@10.0.0.1:3128"}},
       upd,
       "proxy 10.0.0.1:3128 (https_proxy)"},
  };
  for (const auto& c : cases) {
    const Environment environment(c.set);
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(describe_proxy_for(c.url), c.logged);
  }
  const Environment login(std::vector<std::pair<const char*, const char*>>{
      {"https_proxy", "http://jo:s3cret@10.0.0.1:3128"}});
  EXPECT_EQ(system_proxy_route(upd).proxy, "http://jo:s3cret@10.0.0.1:3128");
  EXPECT_EQ(proxy_refused_text(system_proxy_route(upd)),
            "Proxy 10.0.0.1:3128 verlangt eine Anmeldung, die nicht gelingt");
}

TEST(NoProxyList, NamesHostsAndTheNamesBelowThem) {
  const struct {
    const char* host;
    const char* list;
    bool named;
  } cases[] = {
      {"example.com", "example.com", true},
      {"a.example.com", "example.com", true},
      {"a.example.com", ".example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "a.example.com", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", " x , 10.1.2.3 ", true},
      {"::1", "[::1]", true},
      {"host", "", false},
      {"host", ",,", false},
      {"Host", "HOST", true},
      {"any", " * ", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_in_list(c.host, c.list), c.named) << c.host << " in " << c.list;
}

// Windows' own forms, as its control panel writes them and a proxy script answers.
TEST(WindowsProxyList, PicksTheSchemesProxyAndReadsTheBypassList) {
  EXPECT_EQ(proxy_from_list("10.0.0.1:3128", "https"), "10.0.0.1:3128");
  EXPECT_EQ(proxy_from_list("http=a:1;https=b:2", "https"), "b:2");
  EXPECT_EQ(proxy_from_list("HTTP=a:1; HTTPS=b:2", "http"), "a:1");
  EXPECT_EQ(proxy_from_list("http=a:1;ftp=c:3", "https"), std::nullopt);
  EXPECT_EQ(proxy_from_list("first:1; second:2", "https"), "first:1");
  EXPECT_EQ(proxy_from_list("", "https"), std::nullopt);
  const struct {
    const char* host;
    const char* bypass;
    bool bypassed;
  } cases[] = {
      {"intranet", "<local>", true},
      {"updates.example.com", "<local>", false},
      {"127.0.0.1", "<local>", false},
      {"a.corp.example", "*.corp.example;<local>", true},
      {"corp.example", "*.corp.example", false},
      {"10.1.2.3", "192.168.*; 10.*", true},
      {"UPDATES.example.com", "updates.EXAMPLE.com", true},
      {"updates.example.com", "https://*.example.com", true},
      {"updates.example.com", "*example.org", false},
      {"x", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_bypassed(c.host, c.bypass), c.bypassed) << c.host << " in " << c.bypass;
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // 14 Nov 2023 22:13:20
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"2", std::chrono::seconds(2)},
      {" 120 ", std::chrono::seconds(120)},
      {"Tue, 14 Nov 2023 22:13:50 GMT", std::chrono::seconds(30)},
      {"Tuesday, 14-Nov-23 22:14:20 GMT", std::chrono::seconds(60)},
      {"Tue, 14 Nov 2023 22:00:00 GMT", std::chrono::seconds(0)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::hours(24)},
      {"99999999999999999999", std::chrono::hours(24)},
      {"-1", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_wait(c.value, now), c.wait) << c.value;
}

}  // namespace
}  // namespace velmora::net

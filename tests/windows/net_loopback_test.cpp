// The network client on Windows (libcurl with Schannel) against real servers on loopback, run by
// wine_suite.py, which passes their addresses and the test CA in the environment:
// VELMORA_TEST_HTTP, VELMORA_TEST_HTTPS (trusted test CA), VELMORA_TEST_HTTPS_UNKNOWN (a CA no
// client trusts), VELMORA_TEST_CA (the trusted CA's PEM file).
#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/http_client.hpp"
#include "net_test_support.hpp"
#include "platform/platform.hpp"

namespace velmora::net {
namespace {

using suite::env;
using suite::read_all;

std::string test_ca() {
  return suite::file_text(env("VELMORA_TEST_CA"));
}

ClientOptions trusting() {
  ClientOptions o;
  o.extra_ca_pem.push_back(test_ca());
  return o;
}

class Schemes : public ::testing::TestWithParam<const char*> {
 protected:
  std::string url(std::string_view path) const { return env(GetParam()) + std::string(path); }
};

TEST_P(Schemes, StatusHeadersAndBody) {
  ASSERT_FALSE(env(GetParam()).empty()) << "run by wine_suite.py";
  HttpClient client(trusting());
  auto res = client.get(url("/hello"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ((*res)->status(), 200);
  EXPECT_EQ((*res)->final_url(), url("/hello"));
  EXPECT_EQ((*res)->header("x-velmora"), "yes");
  EXPECT_EQ((*res)->header("CONTENT-LENGTH"), "5");
  EXPECT_EQ((*res)->header("X-Missing"), std::nullopt);
  EXPECT_EQ(read_all(**res), "hello");
}

TEST_P(Schemes, StatusFourHundredOrMoreIsAFailureNamingTheChain) {
  HttpClient client(trusting());
  auto direct = client.get(url("/missing"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().status, 404);
  EXPECT_EQ(direct.error().message, url("/missing") + ": status code 404");
}

TEST_P(Schemes, FiveRedirectsAreFollowedAndASixthIsNot) {
  HttpClient client(trusting());
  auto five = client.get(url("/redirect/4"));
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ((*five)->final_url(), url("/hello"));
  EXPECT_EQ(read_all(**five), "hello");
  auto six = client.get(url("/redirect/5"));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().status, std::nullopt);
}

TEST_P(Schemes, ChunkedAndLargeBodiesStreamWhole) {
  HttpClient client(trusting());
  auto chunked = client.get(url("/chunked"));
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_EQ(read_all(**chunked), "piece-1piece-2piece-3");

  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  auto big = client.get(url("/big/" + std::to_string(kSize)));
  ASSERT_TRUE(big) << big.error().message;
  std::vector<char> buf(32768);
  std::size_t total = 0;
  for (;;) {
    auto n = (*big)->read(buf);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, kSize);
}

TEST_P(Schemes, ShortAndStalledBodiesAreReadErrors) {
  ClientOptions o = trusting();
  o.read_timeout = std::chrono::milliseconds(1500);
  HttpClient client(o);
  auto short_body = client.get(url("/short"));
  ASSERT_TRUE(short_body) << short_body.error().message;
  EXPECT_FALSE(read_all(**short_body));

  const auto started = std::chrono::steady_clock::now();
  auto stalled = client.get(url("/stall"));
  ASSERT_TRUE(stalled) << stalled.error().message;
  const auto body = read_all(**stalled);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("1500 ms"), std::string::npos) << body.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Loopback, Schemes,
                         ::testing::Values("VELMORA_TEST_HTTP", "VELMORA_TEST_HTTPS"));

TEST(Trust, OnlyTheBuiltInRootsAndTheCallersAreTrusted) {
  // The test CA is in no built-in set and not in the system's store: without it, no trust.
  HttpClient built_in_only{ClientOptions{}};
  EXPECT_FALSE(built_in_only.get(env("VELMORA_TEST_HTTPS") + "/hello"));
  // A server whose CA the caller did not add fails even with the test CA added.
  HttpClient client(trusting());
  auto unknown = client.get(env("VELMORA_TEST_HTTPS_UNKNOWN") + "/hello");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().status, std::nullopt);
}

TEST(Connect, ARefusedPortFailsWithTheClientsText) {
  // A port that was free a moment ago: bound, noted, closed.
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int len = sizeof addr;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  ::closesocket(s);

  HttpClient client;
  auto res = client.get("http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(res);
  EXPECT_FALSE(res.error().message.empty());
  EXPECT_EQ(res.error().status, std::nullopt);
}

}  // namespace
}  // namespace velmora::net

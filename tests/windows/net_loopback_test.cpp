// The network client on Windows (libcurl with Schannel) against real servers on loopback: the
// client behaviour suite of tests/net and the trust and connection rules, run by wine_suite.py,
// which passes their addresses and the test CA in the environment: VELMORA_TEST_HTTP,
// VELMORA_TEST_HTTPS (trusted test CA), VELMORA_TEST_HTTPS_UNKNOWN (a CA no client trusts),
// VELMORA_TEST_CA (the trusted CA's PEM file).
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "net/client_behaviour.hpp"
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

using testing::ClientBehaviour;

// A server of wine_suite.py, named by the variable that holds its address.
class SuiteServer final : public testing::BehaviourServer {
 public:
  explicit SuiteServer(const char* variable) : base_url_(env(variable)) {}
  std::string base_url() const override { return base_url_; }
  ClientOptions client_options() const override { return trusting(); }

 private:
  std::string base_url_;
};

testing::ServerKind suite_server(std::string name, const char* variable) {
  return {std::move(name), [variable] { return std::make_unique<SuiteServer>(variable); }};
}

INSTANTIATE_TEST_SUITE_P(Loopback, ClientBehaviour,
                         ::testing::Values(suite_server("http", "VELMORA_TEST_HTTP"),
                                           suite_server("https", "VELMORA_TEST_HTTPS")),
                         testing::server_kind_name);

TEST(Trust, OnlyTheBuiltInRootsAndTheCallersAreTrusted) {
  // The test CA is in no built-in set and not in the system's store: without it, no trust.
  HttpClient built_in_only{ClientOptions{}};
  EXPECT_FALSE(built_in_only.get(env("VELMORA_TEST_HTTPS") + "/hello"));
  // A server whose CA the caller did not add fails even with the test CA added.
  HttpClient client(trusting());
  auto unknown = client.get(env("VELMORA_TEST_HTTPS_UNKNOWN") + "/hello");
  ASSERT_FALSE(unknown);
  // The connection fails before any HTTP reply, so there is no status to report.
  EXPECT_EQ(unknown.error().status, std::nullopt);
}

TEST(Connect, ARefusedPortFailsWithTheClientsText) {
  // A port that was free a moment ago: bound, noted, closed.
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The zeroed address leaves the port at 0, which lets the system pick a free one at bind;
  // getsockname then tells which. The socket never listens, so a connection to that port is
  // refused.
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

/*
 * Holds the test bodies that run once for each server kind a suite instantiation supplies. Each
 * test takes its server from the fixture, builds a client with that server's options and asks for
 * the fixed routes. Failures can show up at two points: get() reports those that come before a
 * usable response, while a broken body only shows when it is read.
 */
#include "net/client_behaviour.hpp"

#include <chrono>
#include <vector>

#include "support/response_body.hpp"

namespace velmora::net::testing {
namespace {

using velmora::testing::read_all;

TEST_P(ClientBehaviour, StatusHeadersAndBody) {
  ASSERT_FALSE(server_->base_url().empty()) << "no server to ask";
  HttpClient client(options());
  auto res = client.get(url("/hello"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ((*res)->status(), 200);
  EXPECT_EQ((*res)->final_url(), url("/hello"));
  EXPECT_EQ((*res)->header("x-velmora"), "yes");
  EXPECT_EQ((*res)->header("CONTENT-LENGTH"), "5");
  EXPECT_EQ((*res)->header("X-Missing"), std::nullopt);
  EXPECT_EQ(read_all(**res), "hello");
}

TEST_P(ClientBehaviour, StatusFourHundredOrMoreIsAFailureNamingTheChain) {
  HttpClient client(options());
  auto direct = client.get(url("/missing"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().status, 404);
  EXPECT_EQ(direct.error().message, url("/missing") + ": status code 404");
}

// /redirect/4 takes four steps down to /redirect/0 and a fifth to /hello, just within the limit.
// /redirect/5 needs one more and fails without a status, since no final response was reached.
TEST_P(ClientBehaviour, FiveRedirectsAreFollowedAndASixthIsNot) {
  HttpClient client(options());
  auto five = client.get(url("/redirect/4"));
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ((*five)->final_url(), url("/hello"));
  EXPECT_EQ(read_all(**five), "hello");
  auto six = client.get(url("/redirect/5"));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().status, std::nullopt);
}

TEST_P(ClientBehaviour, ChunkedAndLargeBodiesStreamWhole) {
  HttpClient client(options());
  auto chunked = client.get(url("/chunked"));
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_EQ(read_all(**chunked), "piece-1piece-2piece-3");

  // 3 MiB is 96 buffers of 32768 bytes, and the extra 17 bytes make sure the total is no multiple
  // of the buffer size.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  auto big = client.get(url("/big/" + std::to_string(kSize)));
  ASSERT_TRUE(big) << big.error().message;
  std::vector<char> buf(32768);
  std::size_t total = 0;
  for (;;) {
    auto n = (*big)->read(buf);
    ASSERT_TRUE(n) << n.error();
    // A read of zero bytes is the end of the body, not an error.
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, kSize);
}

TEST_P(ClientBehaviour, ShortAndStalledBodiesAreReadErrors) {
  ClientOptions o = options();
  o.read_timeout = std::chrono::milliseconds(1500);
  HttpClient client(o);
  auto short_body = client.get(url("/short"));
  // The headers arrive whole, so get() succeeds, and the missing 90 bytes only come to light while
  // reading.
  ASSERT_TRUE(short_body) << short_body.error().message;
  EXPECT_FALSE(read_all(**short_body));

  const auto started = std::chrono::steady_clock::now();
  auto stalled = client.get(url("/stall"));
  ASSERT_TRUE(stalled) << stalled.error().message;
  const auto body = read_all(**stalled);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("1500 ms"), std::string::npos) << body.error();
  // A generous bound for a slow machine, yet low enough to show that the 1500 ms limit ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace velmora::net::testing

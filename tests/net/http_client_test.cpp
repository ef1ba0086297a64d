/*
 * Tests the HTTP client against loopback servers in the same process, plus a port that refuses
 * connections. Most tests register routes, start the server, then compare what get() and the body
 * reader return with what the handlers sent. They cover streaming, the three kinds of time limit,
 * header lines, redirects, certificate trust, proxies, Retry-After and use from several threads.
 * Handlers often count or record requests in local variables, which shows whether a refused
 * request ever reached the server. An error before the response comes from get(), a later one from
 * read().
 */
#include "net/http_client.hpp"
#include "net/builtin_roots.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "build_info/build_info.hpp"
#include "support/loopback_server.hpp"
#include "support/response_body.hpp"

namespace velmora::net {
namespace {

using testing::LoopbackServer;
using testing::Scheme;

// Adds the server's certificate authority to the client's trust. A plain http server has none to
// add, so the same helper serves both schemes.
ClientOptions trusting(const LoopbackServer& server) {
  ClientOptions o;
  if (!server.ca_pem().empty()) o.extra_ca_pem.push_back(server.ca_pem());
  return o;
}

using velmora::testing::read_all;

class HttpClientSchemes : public ::testing::TestWithParam<Scheme> {};

// The handler stores the User-Agent it received, which is compared only after the whole body has
// been read. "hello there" is 11 bytes, hence the Content-Length.
TEST_P(HttpClientSchemes, GetsStatusHeadersAndBody) {
  LoopbackServer server(GetParam());
  std::string user_agent;
  server.server().Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    res.set_header("X-Release", "nightly");
    res.set_content("hello there", "text/plain");
  });
  server.start();

  HttpClient client(trusting(server));
  auto res = client.get(server.url("/hello"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ((*res)->status(), 200);
  EXPECT_EQ((*res)->final_url(), server.url("/hello"));
  EXPECT_EQ((*res)->header("x-release"), "nightly");
  EXPECT_EQ((*res)->header("X-RELEASE"), "nightly");
  EXPECT_EQ((*res)->header("Content-Length"), "11");
  EXPECT_EQ((*res)->header("X-Missing"), std::nullopt);
  EXPECT_EQ(read_all(**res), "hello there");
  EXPECT_EQ(user_agent, "velmora/" + std::string(build_info::version));
}

// Reads smaller and larger than the client's receive buffer: part of a piece goes straight to
// the reader and the rest is held for the next read, which must keep every byte in its place.
TEST_P(HttpClientSchemes, StreamsALargeBodyInPieces) {
  // The 17 odd bytes keep the size off any round buffer boundary, so the end of the body falls
  // inside a piece.
  constexpr std::size_t kSize = 6 * 1024 * 1024 + 17;
  // The pattern repeats every 251 bytes, a prime, so it does not line up with buffers sized in
  // powers of two. Data shifted by 65536 bytes would show 25 where 0 belongs, since 65536 % 251 is
  // 25.
  const auto byte_at = [](std::size_t i) { return static_cast<char>(i % 251); };
  LoopbackServer server(GetParam());
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // The provider is called again with a new offset until the whole
                               // size is sent. Each call hands over at most 64 KiB, and the
                               // pattern depends on the absolute offset, so the pieces join
                               // without a seam.
                               std::string piece(std::min<std::size_t>(length, 65536), '\0');
                               for (std::size_t i = 0; i < piece.size(); ++i)
                                 piece[i] = byte_at(offset + i);
                               return sink.write(piece.data(), piece.size());
                             });
  });
  server.start();

  HttpClient client(trusting(server));
  auto res = client.get(server.url("/big"));
  ASSERT_TRUE(res) << res.error().message;
  // Taken in turn, round after round. The sizes run from a single byte to 300000, which is also
  // the size of buf, so a larger entry here needs a larger buffer.
  const std::size_t pieces[] = {32768, 1, 5000, 300000, 32769, 128 * 1024};
  std::vector<char> buf(300000);
  std::size_t total = 0;
  // kSize stands for "none found", as valid offsets end at kSize - 1. The comparison stops at the
  // first mismatch, so the message names where the order broke and not the last byte after it.
  std::size_t first_wrong = kSize;
  for (std::size_t round = 0;; ++round) {
    const std::size_t piece = pieces[round % std::size(pieces)];
    auto n = (*res)->read(std::span(buf.data(), piece));
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    // A read may return less than was asked for but never more, or it would write past the span it
    // was given.
    ASSERT_LE(*n, piece);
    for (std::size_t i = 0; i < *n && first_wrong == kSize; ++i)
      if (buf[i] != byte_at(total + i)) first_wrong = total + i;
    total += *n;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_EQ(first_wrong, kSize) << "first byte out of place";
}

INSTANTIATE_TEST_SUITE_P(Both, HttpClientSchemes, ::testing::Values(Scheme::http, Scheme::https),
                         [](const auto& param_info) {
                           return param_info.param == Scheme::http ? "http" : "https";
                         });

TEST(HttpClient, ReadsChunkedBodies) {
  LoopbackServer server;
  server.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // A zero-length chunk ends a chunked body on the wire, so the empty piece in the middle checks
    // that "three" still arrives after it.
    testing::set_chunked_body(res, {"one ", "two ", "", "three"});
  });
  server.start();
  HttpClient client;
  auto res = client.get(server.url("/chunked"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ((*res)->header("Content-Length"), std::nullopt);
  EXPECT_EQ(read_all(**res), "one two three");
}

TEST(HttpClient, BodyShorterThanContentLengthIsAReadError) {
  LoopbackServer server;
  server.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    testing::set_short_body(res, 5000, 1200);
  });
  server.start();
  HttpClient client;
  auto res = client.get(server.url("/short"));
  // The response itself is good: status and headers came whole. Only the reader can notice that
  // the connection closed 3800 bytes early.
  ASSERT_TRUE(res) << res.error().message;
  std::vector<char> buf(512);
  std::size_t got = 0;
  // Starts as a success only so that it can be assigned in the loop, which ends on an error or on
  // a clean end of zero bytes. The check after it tells the two apart.
  Result<std::size_t> n = 0;
  while ((n = (*res)->read(buf)) && *n > 0) got += *n;
  ASSERT_FALSE(n);
  EXPECT_FALSE(n.error().empty());
  // Bytes that arrived before the break are still delivered. With a 512 byte buffer that takes at
  // least three reads before the error.
  EXPECT_EQ(got, 1200u);
}

// The per-read time-out: a body that stops flowing, and a server that never answers at all.
TEST(HttpClient, SilenceLongerThanTheReadTimeoutFails) {
  LoopbackServer server;
  server.server().Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
    testing::set_stalled_body(res, server, 10000, 300);
  });
  // Sends nothing while the client waits. The wait ends early when the server stops, so the five
  // minutes do not hold up the end of the test.
  server.server().Get("/never", [&](const httplib::Request&, httplib::Response& res) {
    server.wait_for_stop(std::chrono::minutes(5));
    res.set_content("late", "text/plain");
  });
  server.start();
  ClientOptions options;
  // Long enough that a loaded machine (or a sanitizer build) still answers the headers in time.
  options.read_timeout = std::chrono::milliseconds(1500);
  HttpClient client(options);

  // No headers ever come, so get() itself fails. There is no status to report, and stall marks the
  // failure as silence and not as a refused connection or a slow transfer.
  auto never = client.get(server.url("/never"));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().status, std::nullopt);
  EXPECT_EQ(never.error().message, "Operation timed out: no data received for 1500 ms");
  EXPECT_EQ(never.error().stall, Stall::silent);

  // Here the headers do arrive, so get() succeeds and the same time-out appears as a read error
  // instead.
  auto stalled = client.get(server.url("/stall-body"));
  ASSERT_TRUE(stalled) << stalled.error().message;
  auto body = read_all(**stalled, 100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Operation timed out: no data received for 1500 ms");
}

// The total time-out: a body that trickles in beats the per-read time-out but not the client's
// overall limit, and a request made after the limit fails without reaching the server.
TEST(HttpClient, TotalTimeoutEndsATricklingBodyAndLaterRequests) {
  LoopbackServer server;
  int requests = 0;
  server.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    testing::set_trickling_body(res, server, std::chrono::milliseconds(100));
  });
  server.start();
  ClientOptions options;
  // Far longer than the total limit, so that only the overall limit can end this body within the
  // test's time.
  options.read_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::milliseconds(1500);
  HttpClient client(options);

  auto trickling = client.get(server.url("/trickle"));
  ASSERT_TRUE(trickling) << trickling.error().message;
  auto body = read_all(**trickling, 100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Operation timed out: overall limit of 1500 ms reached");

  auto late = client.get(server.url("/trickle"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Operation timed out: overall limit of 1500 ms reached");
  // The count stays at one because the second get() found the time already used up. The limit runs
  // for the client as a whole and is not renewed for each request.
  EXPECT_EQ(requests, 1);
}

TEST(HttpClient, MinimumRateEndsATricklingBodyAndSaysSo) {
  LoopbackServer server;
  server.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    testing::set_trickling_body(res, server, std::chrono::milliseconds(50));
  });
  server.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    testing::set_generated_body(res, 4 * 1024 * 1024);
  });
  // Three seconds of silence outlast the 1000 ms rate window, so the client gives up before the
  // handler returns.
  server.server().Get("/never", [&](const httplib::Request&, httplib::Response&) {
    server.wait_for_stop(std::chrono::seconds(3));
  });
  server.start();
  ClientOptions options;
  // Kept well above the rate window. A shorter read time-out could fire first and report silence
  // where the test expects a transfer that is too slow.
  options.read_timeout = std::chrono::seconds(30);
  options.minimum_rate = MinimumRate{1024, std::chrono::milliseconds(1000)};
  HttpClient client(options);

  auto trickling = client.get(server.url("/trickle"));
  ASSERT_TRUE(trickling) << trickling.error().message;
  auto body = read_all(**trickling, 100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Operation too slow: less than 1024 bytes per second for 1000 ms");
  // The error of a read is only text, so the reason is asked of the response object. For a failed
  // get() it is in the error's own stall field.
  EXPECT_EQ((*trickling)->stall(), Stall::too_slow);

  // Before the body, the rate counts too: a server that never answers is too slow as well.
  auto never = client.get(server.url("/never"));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message,
            "Operation too slow: less than 1024 bytes per second for 1000 ms");
  EXPECT_EQ(never.error().stall, Stall::too_slow);

  // A body that flows is read whole, however long it takes in windows.
  auto fast = client.get(server.url("/fast"));
  ASSERT_TRUE(fast) << fast.error().message;
  auto whole = read_all(**fast);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 4u * 1024 * 1024);
  EXPECT_NE((*fast)->stall(), Stall::too_slow);
}

TEST(HttpClient, SendsExtraHeaderLinesButNoLineBreaks) {
  LoopbackServer server;
  int requests = 0;
  server.server().Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    res.set_content(req.get_header_value("If-Range") + "|" + req.get_header_value("X-Other"),
                    "text/plain");
  });
  server.start();
  HttpClient client;

  auto echoed = client.get(server.url("/echo"), {"If-Range: \"tag\"", "X-Other: two"});
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(read_all(**echoed).value_or("?"), "\"tag\"|two");

  // One line hides a second header, one holds a NUL and one ends in a line feed. The length of 7
  // is needed: "X-A: 1" has six characters, and without a length the string would stop before the
  // NUL.
  const std::string refused_lines[] = {"X-A: 1\r\nX-B: 2", std::string("X-A: 1\0", 7), "X-A: 1\n"};
  for (const auto& line : refused_lines) {
    auto refused = client.get(server.url("/echo"), {line});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid request header");
  }
  // Only the first, valid request was seen. The refused lines fail before anything is sent.
  EXPECT_EQ(requests, 1);
}

TEST(HttpClient, StatusOf400OrAboveFailsWithUrlStatusAndChain) {
  LoopbackServer server;
  for (const int code : {400, 404, 500}) {
    server.server().Get(fmt::format("/status/{}", code),
                        [code](const httplib::Request&, httplib::Response& res) {
                          res.status = code;
                          res.set_content("no", "text/plain");
                        });
  }
  // Two hops lead to the 404, with different redirect codes, so the failure has a chain to report.
  server.server().Get("/hop1", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/hop2"));
  });
  server.server().Get("/hop2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/status/404"), 301);
  });
  server.start();
  HttpClient client;

  for (const int code : {400, 404, 500}) {
    const std::string url = server.url(fmt::format("/status/{}", code));
    auto res = client.get(url);
    ASSERT_FALSE(res) << code;
    // Without a redirect the message holds just the address and the code, and the list of earlier
    // addresses is empty.
    EXPECT_EQ(res.error().message, fmt::format("{}: status code {}", url, code));
    EXPECT_EQ(res.error().status, code);
    EXPECT_EQ(res.error().final_url, url);
    EXPECT_TRUE(res.error().redirected_from.empty());
  }

  auto redirected = client.get(server.url("/hop1"));
  ASSERT_FALSE(redirected);
  // The message names only the address the caller asked for, while redirected_from lists both hops
  // in the order they were visited. The final address is in final_url and not in that list.
  EXPECT_EQ(redirected.error().message,
            fmt::format("{}: status code 404 (redirected from {})", server.url("/status/404"),
                        server.url("/hop1")));
  EXPECT_EQ(redirected.error().final_url, server.url("/status/404"));
  EXPECT_EQ(redirected.error().redirected_from,
            (std::vector<std::string>{server.url("/hop1"), server.url("/hop2")}));
}

TEST(HttpClient, FollowsFiveRedirectsButNotSix) {
  LoopbackServer server;
  server.add_redirect_chain("/r", "/end");
  server.server().Get("/end", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("end", "text/plain");
  });
  server.start();
  HttpClient client;

  auto five = client.get(server.url("/r/4"));
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ((*five)->final_url(), server.url("/end"));
  EXPECT_EQ(read_all(**five), "end");

  // One hop over the limit. There is no status, because the failure is the client's own refusal
  // and not an answer of 400 or more.
  auto six = client.get(server.url("/r/5"));
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().status, std::nullopt);
  EXPECT_NE(six.error().message.find("redirect"), std::string::npos) << six.error().message;
}

TEST(HttpClient, RedirectsLeaveOnlyForHttpAndHttps) {
  const std::vector<std::string> targets{"file:///etc/hostname", "ftp://127.0.0.1/x",
                                         "gopher://127.0.0.1/"};
  LoopbackServer server;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    server.server().Get(fmt::format("/to/{}", i),
                        [target = targets[i]](const httplib::Request&, httplib::Response& res) {
                          res.set_redirect(target);
                        });
  }
  server.start();
  HttpClient client;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto res = client.get(server.url(fmt::format("/to/{}", i)));
    EXPECT_FALSE(res) << targets[i];
  }
  // The scheme limit holds for the address the caller passes as well, not only for redirect
  // targets.
  EXPECT_FALSE(client.get("file:///etc/hostname"));
}

// What starts at https stays there: a redirect to plain http is refused before it is followed,
// however the address is written; from http both ways are open.
TEST(HttpClient, HttpsIsNeverRedirectedToHttp) {
  LoopbackServer plain;
  LoopbackServer secure(Scheme::https);
  // Counts only requests for /file on the plain server. It has to be zero after all the refusals,
  // which shows that the target was never asked and not merely that its answer was thrown away.
  int plain_hits = 0;
  plain.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("plain", "text/plain");
  });
  plain.server().Get("/up", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(secure.url("/file"));
  });
  secure.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  const std::vector<std::string> downgrades{
      plain.url("/file"), "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/file",
      " http://127.0.0.1:" + std::to_string(plain.port())};
  for (std::size_t i = 0; i < downgrades.size(); ++i) {
    secure.server().Get(fmt::format("/down/{}", i),
                        [to = downgrades[i]](const httplib::Request&, httplib::Response& res) {
                          res.status = 302;
                          res.set_header("Location", to);
                        });
  }
  secure.add_redirect_chain("/hop", "/down/0");  // a downgrade after secure hops
  plain.start();
  secure.start();

  HttpClient client(trusting(secure));
  // Covers a downgrade behind further https hops and a start address with an upper-case scheme.
  // The loop below adds each spelling on its own, five starts in all.
  std::vector<std::string> starts{secure.url("/hop/2"),
                                  "HTTPS://127.0.0.1:" + std::to_string(secure.port()) + "/down/0"};
  for (std::size_t i = 0; i < downgrades.size(); ++i)
    starts.push_back(secure.url(fmt::format("/down/{}", i)));
  for (const auto& start : starts) {
    SCOPED_TRACE(start);
    auto res = client.get(start);
    ASSERT_FALSE(res);
    // The exact text matters: a connection or certificate problem would fail the request too, but
    // would not show that the downgrade was the reason.
    EXPECT_EQ(res.error().message, "redirect to insecure address refused");
    EXPECT_EQ(res.error().status, std::nullopt);
  }
  EXPECT_EQ(plain_hits, 0);

  // The opposite direction, from http up to https, is followed. The client trusts the secure
  // server's authority, so the second connection succeeds.
  auto up = client.get(plain.url("/up"));
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(read_all(**up), "secure");
}

TEST(HttpClient, TrustsOnlyBuiltInRootsAndTheGivenCa) {
  // Has a newly created identity in place of the shared default one, so that trusting the default
  // authority is not enough to reach it.
  LoopbackServer own(Scheme::https, testing::TestIdentity::create());
  own.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  own.start();

  auto untrusted = HttpClient().get(own.url("/x"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().status, std::nullopt);

  ClientOptions other;
  // An extra authority must not switch checking off: this one is valid, but it did not sign the
  // server's certificate.
  other.extra_ca_pem.push_back(testing::default_identity()->ca_pem());
  EXPECT_FALSE(HttpClient(other).get(own.url("/x")));

  EXPECT_TRUE(HttpClient(trusting(own)).get(own.url("/x")));

  // Linux has no store of the user's to fall back on: allowing it changes nothing.
  ClientOptions allowing;
  allowing.system_store_fallback = true;
  bool noted = false;
  // Would be told if the client had something to say about the fallback. It must stay silent here,
  // as the request simply fails.
  allowing.note = [&](std::string_view) { noted = true; };
  EXPECT_FALSE(HttpClient(allowing).get(own.url("/x")));
  EXPECT_FALSE(noted);
}

// Nothing listens on the port, so the failure has a message but no status. Its stall is none,
// which keeps a refused connection apart from a server that is silent or slow.
TEST(HttpClient, RefusedConnectionFails) {
  auto res = HttpClient().get(fmt::format("http://127.0.0.1:{}/m", testing::refused_port()));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().status, std::nullopt);
  EXPECT_FALSE(res.error().message.empty());
  EXPECT_EQ(res.error().stall, Stall::none);
}

// The environment's proxy is taken as libcurl reads it; a proxy that is not there fails the
// request, a host that no_proxy names is reached directly.
TEST(HttpClient, TakesProxiesFromTheEnvironment) {
  LoopbackServer server;
  server.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  server.start();
  const std::string absent = fmt::format("http://127.0.0.1:{}", testing::refused_port());
  // direct says whether the server should be reached in spite of the variables. If the absent
  // proxy is used, the request fails, so success alone proves that it was passed by.
  const struct {
    std::vector<std::pair<const char*, std::string>> variables;
    bool direct;
  } cases[] = {
      {{{"http_proxy", absent}}, false},
      {{{"all_proxy", absent}}, false},
      // HTTP_PROXY is left alone, as libcurl leaves it.
      {{{"HTTP_PROXY", absent}}, true},
      {{{"HTTPS_PROXY", absent}}, true},  // for https only
      {{{"http_proxy", absent}, {"no_proxy", "localhost,127.0.0.1"}}, true},
      {{{"http_proxy", absent}, {"NO_PROXY", "*"}}, true},
      {{{"http_proxy", absent}, {"no_proxy", "127.0.0.2"}}, false},
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
    auto res = HttpClient().get(server.url("/direct"));
    // The variables are removed straight after the request and before any assertion. A failing
    // ASSERT leaves the test at once and would otherwise leave the proxy set for the tests that
    // follow.
    for (const auto& [name, value] : c.variables) unsetenv(name);
    // Labels a failure with the last variable of the case, which is the no_proxy form where there
    // is one.
    SCOPED_TRACE(c.variables.back().first);
    ASSERT_EQ(res.has_value(), c.direct) << (res ? "" : res.error().message);
    if (c.direct) {
      EXPECT_EQ(read_all(**res), "direct");
    }
  }
}

// A server that is busy says for how long; the failure carries it, for 429 and 503 only.
TEST(HttpClient, ReadsRetryAfterOfABusyServer) {
  LoopbackServer server;
  server.server().Get(
      R"(/busy/(\d+)/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        const std::string wait = req.matches[2];
        // "past" stands for a date in the route, since a full date with spaces and colons is
        // awkward in a path. Anything else is sent as it is.
        res.set_header("Retry-After", wait == "past" ? "Thu, 01 Jan 1970 00:00:00 GMT" : wait);
      });
  server.start();
  // A date already gone by gives a wait of zero, not a negative one. "soon" is neither a number
  // nor a date, and 500 is not a busy status, so both leave the wait unset.
  const struct {
    std::string path;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"/busy/503/2", std::chrono::seconds(2)},
      {"/busy/429/120", std::chrono::seconds(120)},
      {"/busy/503/past", std::chrono::seconds(0)},
      {"/busy/503/soon", std::nullopt},
      {"/busy/500/2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = HttpClient().get(server.url(c.path));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().retry_after, c.wait);
  }
}

TEST(HttpClient, ClientsWorkFromSeveralThreadsAtOnce) {
  LoopbackServer server(Scheme::https);
  server.server().Get("/n", [](const httplib::Request&, httplib::Response& res) {
    testing::set_generated_body(res, 200000, 'n');
  });
  server.start();
  // One client serves all four threads, each with its own response. It is declared before the
  // threads and they are joined below, so it outlives their use of it.
  HttpClient shared(trusting(server));
  // Sized before the threads start, so each writes to its own element without a lock and the
  // vector never moves. A failed request or read leaves 0, which the check after the joins
  // reports.
  std::vector<std::size_t> sizes(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      auto res = shared.get(server.url("/n"));
      if (res) sizes[i] = read_all(**res).value_or("").size();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto size : sizes) EXPECT_EQ(size, 200000u);
}

TEST(BuiltinRoots, ArePemCertificates) {
  const auto roots = builtin_roots();
  // The roots are raw bytes with a length, so the view is built from both and does not rely on a
  // NUL at the end.
  const std::string_view pem(reinterpret_cast<const char*>(roots.data()), roots.size());
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----")) << pem.substr(0, 40);
  // A rough lower bound that catches an empty or cut-off bundle without tying the test to an exact
  // set of certificates.
  EXPECT_GT(pem.size(), 10000u);
}

}  // namespace
}  // namespace velmora::net

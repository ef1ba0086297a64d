/*
 * Runs the update check end to end and compares what it logs, line by line, and what it returns.
 * The fixture keeps one launcher folder and one server. A test registers its answers, starts the
 * server, writes its address into the configuration, then calls run() and reads back the log.
 * Starting comes before asking the server for its address. Tests that run the check several times
 * delete the log in between, because the folder and its log outlive a single run.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "check_fixture.hpp"
#include "support/loopback_server.hpp"
#include "update/check/boot_state.hpp"
#include "update/version_info.hpp"

// The start-up check against real HTTP and HTTPS servers on loopback, with the exact log.
namespace velmora::update {
namespace {

using testing::kNoProxyLine;
using testing::LauncherDir;
using testing::LoopbackServer;
using testing::Scheme;
using Lines = std::vector<std::string>;

// The address is put together by hand here, not taken from default_download_url, so a change to
// that function's layout fails these tests. For "1.4.0" it is UPDATE_BASE_URL followed by
// "/version/1.4.0/velmora".
std::string default_download(std::string_view version) {
  return std::string(UPDATE_BASE_URL) + "/version/" + std::string(version) + "/velmora";
}

class FetchManifest : public ::testing::Test {
 protected:
  // Makes the client accept the certificate of the test servers. A server built with another
  // TestIdentity is not covered by this, which is what the untrusted case below relies on.
  FetchManifest() {
    dir.options.client.extra_ca_pem.push_back(testing::default_identity()->ca_pem());
  }

  // Serves `body` at "/m" on a server of `scheme`, its signature at "/m.minisig", and points
  // updater.json at it.
  LoopbackServer& serve(Scheme scheme, std::string body, std::string type = "application/json") {
    // Replaces any earlier server, so a reference returned by a previous call dangles from here
    // on. The new server is not started yet, which leaves room for a test to add more paths.
    server = std::make_unique<LoopbackServer>(scheme);
    // This has to come before the next statement, which moves `body` into the handler. Signing
    // afterwards would sign a moved-from string and not the bytes that are served.
    serve_signature("/m.minisig", body);
    server->server().Get("/m", [body = std::move(body), type = std::move(type)](
                                   const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    });
    return *server;
  }
  void serve_signature(const std::string& path, const std::string& body) const {
    // The signature is computed once, at registration, and the handler owns its copy. cpp-httplib
    // reads `path` as a regular expression, so one call can cover several addresses.
    server->server().Get(path, [signature = testing::ManifestSigner::instance().sign(body)](
                                   const httplib::Request&, httplib::Response& res) {
      res.set_content(signature, "text/plain");
    });
  }
  void start_and_point(const std::string& path = "/m") {
    server->start();
    dir.point_at(server->url(path));
  }
  // The first two lines every enabled check writes.
  Lines head() const { return {dir.check_line(), "manifest_url=" + server->url("/m")}; }
  // `a` is taken by value, so a temporary such as head() can be extended and returned without
  // touching a list the caller still holds.
  static Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  LauncherDir dir;
  std::unique_ptr<LoopbackServer> server;
};

// The served version equals the one the running build reports, so nothing is pending and the boot
// state goes to "splash" without a manifest. The 19 in the log is the byte length of
// {"version":"0.2.0"}. Fetching the signature has no line in the expected log.
TEST_F(FetchManifest, UpToDateOverHttps) {
  serve(Scheme::https, R"({"version":"0.2.0"})");
  start_and_point();
  const auto outcome = dir.run();
  EXPECT_EQ(dir.messages(), concat(head(), {kNoProxyLine, "GET " + server->url("/m"),
                                            R"(body_len=19 head="{\"version\":\"0.2.0\"}")",
                                            "up to date remote=0.2.0"}));
  EXPECT_EQ(outcome.pending, std::nullopt);
  const auto boot = get_boot_state(*make_update_state(outcome));
  EXPECT_EQ(boot.mode, "splash");
  EXPECT_EQ(boot.version, "0.2.0");
  EXPECT_EQ(boot.manifest, std::nullopt);
}

TEST_F(FetchManifest, NewerVersionIsPending) {
  serve(Scheme::https,
        "{\"version\":\"v1.4.0\",\"date\":\"2026-05-01\",\"notes\":[\"Schneller\",\"Stabiler\"],"
        "\"download_url\":\"https://cdn.example/v.bin\"}\n");
  start_and_point();
  const auto outcome = dir.run();
  const Lines lines = dir.messages();
  // Stops the test here when the count is off, since the lines below index up to 5. The six are
  // the two of head(), the proxy line, the request, the body and the verdict.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], kNoProxyLine);
  EXPECT_EQ(lines[3], "GET " + server->url("/m"));
  // The body is served with 117 bytes and logged with 116: the final newline is trimmed before
  // counting. The head shows the version as sent, "v1.4.0", while the verdict and the pending
  // manifest carry it without the "v".
  EXPECT_TRUE(lines[4].starts_with("body_len=116 head=\"{\\\"version\\\":\\\"v1.4.0\\\","))
      << lines[4];
  EXPECT_EQ(lines[5], "UPDATE available remote=1.4.0 download=https://cdn.example/v.bin");
  const UpdateManifest expected{
      "1.4.0", "2026-05-01", {"Schneller", "Stabiler"}, "https://cdn.example/v.bin"};
  EXPECT_EQ(outcome.pending, expected);
  EXPECT_EQ(get_boot_state(*make_update_state(outcome)).manifest, expected);
}

// body_len counts the text after clean-up, not the bytes sent. Two byte-order marks and the
// closing line break vanish, leaving 19. The invalid byte 0xFF becomes U+FFFD, three bytes in
// UTF-8, so 30 bytes sent are logged as 32. Spaces inside a JSON string stay and count (23),
// although they are ignored when versions are compared. An answer of white space only gives 0 and
// fails to parse.
TEST_F(FetchManifest, AnswerFormsAndTheirLogLines) {
  // Longer than what the log quotes: of its 116 characters the expected head keeps the first 80,
  // ending in the middle of "wird", with the line break as one character of the 80.
  const std::string html =
      "<!DOCTYPE html>\n<html><head><title>Wartung</title></head><body><p>Der Server wird gerade "
      "gewartet.</p></body></html>";
  const struct {
    std::string name, body;
    // What follows the request line. A refused manifest adds its reason before "parse failed"; an
    // answer that is no manifest at all has just "parse failed".
    Lines tail;
    // Empty both when the remote version is not newer and when the answer is refused; the tail
    // tells the two apart.
    std::optional<std::string> pending_version;
  } cases[] = {
      {"plain version",
       "v1.4.0",
       {R"(body_len=6 head="v1.4.0")",
        "UPDATE available remote=1.4.0 download=" + default_download("1.4.0")},
       "1.4.0"},
      {"leading byte-order marks and white space",
       "\uFEFF\uFEFF{\"version\":\"1.4.0\"}\r\n",
       {R"(body_len=19 head="{\"version\":\"1.4.0\"}")",
        "UPDATE available remote=1.4.0 download=" + default_download("1.4.0")},
       "1.4.0"},
      {"lenient object",
       R"({"version":"1.4.0","notes":"Fixes","download_url":"http://evil/x"})",
       {R"(body_len=66 head="{\"version\":\"1.4.0\",\"notes\":\"Fixes\",\"download_url\":\"http://evil/x\"}")",
        "UPDATE available remote=1.4.0 download=" + default_download("1.4.0")},
       "1.4.0"},
      {"same version with v and spaces",
       "{\"version\":\"  v0.2.0 \"}",
       {R"(body_len=23 head="{\"version\":\"  v0.2.0 \"}")", "up to date remote=0.2.0"},
       std::nullopt},
      {"invalid UTF-8 replaced",
       "{\"version\":\"0.1.0\",\"date\":\"\xff\"}",
       {"body_len=32 head=\"{\\\"version\\\":\\\"0.1.0\\\",\\\"date\\\":\\\"\uFFFD\\\"}\"",
        "up to date remote=0.1.0"},
       std::nullopt},
      {"html page",
       html,
       {"body_len=116 head=\"<!DOCTYPE "
        "html>\\n<html><head><title>Wartung</title></head><body><p>Der "
        "Server wir\"",
        "parse failed", "no manifest / fetch failed"},
       std::nullopt},
      {"empty answer",
       " \n ",
       {R"(body_len=0 head="")", "parse failed", "no manifest / fetch failed"},
       std::nullopt},
      {"repeated version",
       R"({"version":"0.1","version":"9.0"})",
       {R"(body_len=33 head="{\"version\":\"0.1\",\"version\":\"9.0\"}")",
        R"(manifest refused: member "version" given twice)", "parse failed",
        "no manifest / fetch failed"},
       std::nullopt},
      {"size as text",
       R"({"version":"9.0","size":"5000"})",
       {R"(body_len=31 head="{\"version\":\"9.0\",\"size\":\"5000\"}")",
        R"(manifest refused: member "size" has the wrong type)", "parse failed",
        "no manifest / fetch failed"},
       std::nullopt},
      {"beta text",
       "1.4.0-beta",
       {R"(body_len=10 head="1.4.0-beta")", "parse failed", "no manifest / fetch failed"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's folder. Without this the lines of the case before would still
    // stand in front of the ones compared here.
    std::filesystem::remove(dir.log_file());
    // Every body goes out as "text/plain", the JSON ones too, and those are still parsed as
    // objects: the content type does not decide how an answer is read.
    serve(Scheme::https, c.body, "text/plain");
    start_and_point();
    const auto outcome = dir.run();
    EXPECT_EQ(dir.messages(),
              concat(head(), concat({kNoProxyLine, "GET " + server->url("/m")}, c.tail)));
    EXPECT_EQ(outcome.pending ? std::optional(outcome.pending->version) : std::nullopt,
              c.pending_version);
    server->stop();
  }
}

// Which addresses a check asks, and what each failure leaves in the log. In the expected lines
// "<http>" and "<https>" stand for the manifest address over either scheme, and a line ending in
// "*" is matched by its beginning (socket and TLS error texts are the system's). The https
// address that fails is never retried over plain http, even where plain http would answer.
TEST_F(FetchManifest, AddressesAskedAndHowTheyFail) {
  enum class Server { http, https, untrusted_https, none };
  // The quoted text is short enough to appear whole, so this one line serves every case that
  // reaches the manifest, redirected or not.
  const std::string answer = R"(body_len=19 head="{\"version\":\"1.4.0\"}")";
  const std::string offer = "UPDATE available remote=1.4.0 download=" + default_download("1.4.0");
  const std::string none = "no manifest / fetch failed";
  const struct {
    std::string name;
    Server server;
    std::string scheme;  // of the manifest address
    std::string path;
    Lines tail;  // after "manifest_url=…"
  } cases[] = {
      {"https is not downgraded to http",
       Server::http,
       "https",
       "/m",
       {"GET <https>", "GET err: *", none}},
      {"http falls back to https",
       Server::https,
       "http",
       "/m",
       {"GET <http>", "GET err: *", "GET <https>", answer, offer}},
      {"refused on both candidates",
       Server::none,
       "http",
       "/m",
       {"GET <http>", "GET err: *", "GET <https>", "GET err: *", none}},
      {"not found over https is one candidate",
       Server::https,
       "https",
       "/missing",
       {"GET <https>", "GET err: <https>: status code 404", none}},
      {"untrusted certificate",
       Server::untrusted_https,
       "https",
       "/m",
       {"GET <https>", "GET err: *", none}},
      {"five redirects are followed",
       Server::https,
       "https",
       "/r/4",
       {"GET <https>", answer, offer}},
      {"six are not", Server::https, "https", "/r/5", {"GET <https>", "GET err: *", none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.log_file());
    // Used as it is for Server::none, where a connection must fail; otherwise the port of the
    // started server replaces it.
    int port = testing::refused_port();
    if (c.server != Server::none) {
      // Only the untrusted case gets an identity of its own. Its authority is not among those the
      // fixture added to the client, so the handshake has to fail although the server itself
      // works.
      server =
          c.server == Server::untrusted_https
              ? std::make_unique<LoopbackServer>(Scheme::https, testing::TestIdentity::create())
              : std::make_unique<LoopbackServer>(c.server == Server::http ? Scheme::http
                                                                          : Scheme::https);
      server->server().Get("/m", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"1.4.0"})", "application/json");
      });
      // The signature is asked at the address the check was given, a redirect's too.
      serve_signature(R"(/(m|r/\d+)\.minisig)", R"({"version":"1.4.0"})");
      server->server().Get(
          "/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
      // Starting at "/r/4" takes five redirects to reach "/m" and starting at "/r/5" takes six, so
      // the two cases sit on either side of the limit.
      server->add_redirect_chain("/r", "/m");
      server->start();
      port = server->port();
    }
    // Both schemes get the same port. A server speaks just one of them, so the same address
    // answers under one scheme and fails under the other, which is how the fallback cases come
    // about.
    const auto address = [&](std::string_view scheme) {
      return fmt::format("{}://127.0.0.1:{}{}", scheme, port, c.path);
    };
    dir.point_at(address(c.scheme));
    const auto outcome = dir.run();

    Lines expected{dir.check_line(), "manifest_url=" + address(c.scheme), kNoProxyLine};
    for (std::string line : c.tail) {
      for (const std::string_view scheme : {"http", "https"}) {
        // The closing bracket is part of the token, so "<http>" is not found inside "<https>". One
        // replacement per token is enough because no expected line holds the same token twice.
        const std::string token = fmt::format("<{}>", scheme);
        if (const auto at = line.find(token); at != std::string::npos)
          line.replace(at, token.size(), address(scheme));
      }
      expected.push_back(line);
    }
    Lines lines = dir.messages();
    // Stops at the shorter list; a missing or surplus line still fails the comparison after the
    // loop.
    for (std::size_t i = 0; i < lines.size() && i < expected.size(); ++i) {
      const std::string_view pattern = expected[i];
      // A line that fits its pattern is overwritten with the pattern itself. "GET err: *" accepts
      // anything starting with "GET err: ", and the lists can then be compared whole, showing all
      // differences at once.
      if (pattern.ends_with('*') && lines[i].starts_with(pattern.substr(0, pattern.size() - 1)))
        lines[i] = expected[i];
    }
    EXPECT_EQ(lines, expected);
    // An update is pending exactly when the last expected line is the offer. The raw tail can be
    // used because the offer holds no token to replace.
    EXPECT_EQ(outcome.pending.has_value(), c.tail.back() == offer);
    server.reset();
  }
}

TEST_F(FetchManifest, PlainHttpManifestUrlWorks) {
  serve(Scheme::http, R"({"version":"0.3.0","download_url":"http://127.0.0.1/v"})");
  start_and_point();
  const auto outcome = dir.run();
  EXPECT_EQ(
      dir.messages(),
      concat(
          head(),
          {kNoProxyLine, "GET " + server->url("/m"),
           R"(body_len=55 head="{\"version\":\"0.3.0\",\"download_url\":\"http://127.0.0.1/v\"}")",
           "UPDATE available remote=0.3.0 download=http://127.0.0.1/v"}));
}

TEST_F(FetchManifest, BodyCapIsTenMebibytes) {
  // The limit is inclusive: 19 bytes of manifest and 10485741 spaces make exactly 10485760 bytes
  // and are accepted.
  constexpr std::size_t kCap = 10 * 1024 * 1024;
  serve(Scheme::https, "");
  const std::string manifest = R"({"version":"1.4.0"})";
  server->server().Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest + std::string(kCap - manifest.size(), ' '), "application/json");
  });
  // Signs the padded text, byte for byte what "/exact" serves, and not the bare manifest.
  serve_signature("/exact.minisig", manifest + std::string(kCap - manifest.size(), ' '));
  // Has no signature beside it: the expected log ends with the failed read, before a body_len
  // line.
  server->server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    testing::set_generated_body(res, 11 * 1024 * 1024, ' ', "application/json");
  });
  server->start();

  dir.point_at(server->url("/exact"));
  EXPECT_TRUE(dir.run().pending);

  std::filesystem::remove(dir.log_file());
  dir.point_at(server->url("/big"));
  const auto outcome = dir.run();
  EXPECT_EQ(dir.messages(),
            (Lines{dir.check_line(), "manifest_url=" + server->url("/big"), kNoProxyLine,
                   "GET " + server->url("/big"), "read body err: response too big for into_string",
                   "no manifest / fetch failed"}));
  EXPECT_EQ(outcome.pending, std::nullopt);
}

TEST_F(FetchManifest, RejectedLocalManifestFallsBackToTheServer) {
  serve(Scheme::https, R"({"version":"1.4.0"})");
  start_and_point();
  // The second and third would pass if a server sent them, as the answer forms above show; a local
  // file is read more strictly. Both claim 9.0.0, so accepting one by mistake would show in the
  // version offered.
  const std::vector<std::string> rejected{"{not json", "\xEF\xBB\xBF{\"version\":\"9.0.0\"}",
                                          R"({"version":"9.0.0","notes":"x"})"};
  for (const auto& local : rejected) {
    SCOPED_TRACE(local);
    std::filesystem::remove(dir.log_file());
    dir.tmp.write("bin/latest.json", local);
    const auto outcome = dir.run();
    EXPECT_EQ(
        dir.messages(),
        concat(head(), {"using local latest.json", kNoProxyLine, "GET " + server->url("/m"),
                        R"(body_len=19 head="{\"version\":\"1.4.0\"}")",
                        "UPDATE available remote=1.4.0 download=" + default_download("1.4.0")}));
    ASSERT_TRUE(outcome.pending);
    EXPECT_EQ(outcome.pending->version, "1.4.0");
  }
}

// The one slow case: a server that accepts and never answers costs the read time-out.
TEST_F(FetchManifest, SilentServerCostsTheReadTimeout) {
  serve(Scheme::https, "");
  server->server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
    // Holds the request open until the server is stopped, so the handler need not sit out its five
    // minutes once the test is done. The version after it would be offered if the client waited.
    server->wait_for_stop(std::chrono::minutes(5));
    res.set_content(R"({"version":"9.9.9"})", "application/json");
  });
  start_and_point("/silent");
  // Shortens the wait and gives the 1000 ms in the log. With an https address there is no second
  // candidate, so the time is spent once.
  dir.options.client.read_timeout = std::chrono::seconds(1);
  const auto outcome = dir.run();
  EXPECT_EQ(dir.messages(), (Lines{dir.check_line(), "manifest_url=" + server->url("/silent"),
                                   kNoProxyLine, "GET " + server->url("/silent"),
                                   "GET err: Operation timed out: no data received for 1000 ms",
                                   "no manifest / fetch failed"}));
  EXPECT_EQ(outcome.pending, std::nullopt);
}

// A server that trickles its answer never trips the per-read time-out; the overall limit of the
// fetch ends it, and the candidate after it fails at once.
TEST_F(FetchManifest, TricklingServerIsCutOffAtTheOverallLimit) {
  EXPECT_EQ(dir.options.client.total_timeout, std::chrono::seconds(20));  // the program's own
  // Plain http on purpose: it is the scheme that has a second candidate, needed to see that the
  // time limit is shared and not started anew for each address.
  server = std::make_unique<LoopbackServer>(Scheme::http);
  server->server().Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
    testing::set_trickling_body(res, *server, std::chrono::milliseconds(100));
  });
  server->start();
  // Writes of 100 ms apart keep each read alive, so the 1500 ms set below is what ends the fetch.
  // The headers have arrived by then, hence "read body err" for the first address and "GET err"
  // for the second.
  dir.point_at(server->url("/trickle"));
  dir.options.client.total_timeout = std::chrono::milliseconds(1500);
  const auto outcome = dir.run();
  const std::string timed_out = "Operation timed out: overall limit of 1500 ms reached";
  EXPECT_EQ(dir.messages(),
            (Lines{dir.check_line(), "manifest_url=" + server->url("/trickle"), kNoProxyLine,
                   "GET " + server->url("/trickle"), "read body err: " + timed_out,
                   "GET https://" + server->url("/trickle").substr(7), "GET err: " + timed_out,
                   "no manifest / fetch failed"}));
  EXPECT_EQ(outcome.pending, std::nullopt);
}

}  // namespace
}  // namespace velmora::update

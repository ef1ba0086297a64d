/*
 * Tests the loopback server with httplib's own clients, so a fault in HttpClient cannot hide one
 * here. Each scheme gets its own server, and the https one is asked twice, with the right CA and
 * with a foreign one.
 */
#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

// The servers the other tests stand on: reachable over both schemes, and an HTTPS server is
// trusted only with its own CA.
TEST(LoopbackServer, ServesHttpAndHttpsWithItsOwnCa) {
  const TempDir tmp("loopback");
  for (const Scheme scheme : {Scheme::http, Scheme::https}) {
    LoopbackServer server(scheme);
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
    });
    server.start();
    ASSERT_GT(server.port(), 0);
    if (scheme == Scheme::https) {
      // rfind with start 0 can match only at the very front, so this is a prefix test.
      EXPECT_EQ(server.url("/hello").rfind("https://127.0.0.1:", 0), 0u);
      httplib::SSLClient trusting("127.0.0.1", server.port());
      trusting.set_ca_cert_path(tmp.write("ca.pem", server.ca_pem()).c_str());
      trusting.enable_server_certificate_verification(true);
      auto res = trusting.Get("/hello");
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->body, "hi");

      // A fresh identity, so only the CA differs from the accepted client and the failure must
      // come from verification.
      const auto stranger = TestIdentity::create();
      httplib::SSLClient other("127.0.0.1", server.port());
      other.set_ca_cert_path(tmp.write("other.pem", stranger->ca_pem()).c_str());
      other.enable_server_certificate_verification(true);
      EXPECT_FALSE(other.Get("/hello"));
    } else {
      httplib::Client client("127.0.0.1", server.port());
      auto res = client.Get("/hello");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, "hi");
      // The empty text tells callers that there is no CA to hand to a client.
      EXPECT_TRUE(server.ca_pem().empty());
    }
    server.stop();
  }
}

TEST(LoopbackServer, RefusedPortRefuses) {
  httplib::Client client("127.0.0.1", refused_port());
  auto res = client.Get("/");
  ASSERT_FALSE(res);
  // Demands a failed connect, not a time-out or a broken answer, so tests relying on this port
  // fail for the intended reason.
  EXPECT_EQ(res.error(), httplib::Error::Connection);
}

}  // namespace
}  // namespace velmora::testing

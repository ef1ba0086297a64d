#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Real HTTP and HTTPS servers on 127.0.0.1 for tests, on cpp-httplib, with an in-memory test
// certificate authority. Clients trust an HTTPS server by adding `ca_pem()` to their roots.
namespace velmora::testing {

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it,
// made in memory. Every identity has a CA of its own, unknown to any other identity.
class TestIdentity {
 public:
  static std::shared_ptr<const TestIdentity> create();
  ~TestIdentity();
  TestIdentity(const TestIdentity&) = delete;
  TestIdentity& operator=(const TestIdentity&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  X509* certificate() const { return cert_; }
  EVP_PKEY* key() const { return key_; }

 private:
  TestIdentity() = default;
  std::string ca_pem_;
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
};

// The identity shared by all servers of one test process (made on first use).
std::shared_ptr<const TestIdentity> default_identity();

enum class Scheme { http, https };

class LoopbackServer {
 public:
  // An HTTPS server presents `identity`'s certificate (the default identity when null).
  explicit LoopbackServer(Scheme scheme = Scheme::http,
                          std::shared_ptr<const TestIdentity> identity = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Add routes before start(). Each connection carries one request (no keep-alive), so that
  // stop() never waits for idle connections.
  httplib::Server& server() { return *server_; }

  // Binds 127.0.0.1 on an ephemeral port and serves on a thread of its own; returns once the
  // server accepts connections.
  void start();
  // Releases handlers blocked in wait_for_stop(), stops serving and joins the thread.
  void stop();

  int port() const { return port_; }
  Scheme scheme() const { return scheme_; }
  // "http://127.0.0.1:{port}" or "https://…", no trailing slash.
  std::string base_url() const;
  // base_url() followed by `path` ("/manifest").
  std::string url(std::string_view path) const;
  // The CA that signed this server's certificate; empty for plain HTTP.
  std::string ca_pem() const;

  // For handlers that must hang: blocks until stop() is called or `limit` has passed.
  // Returns true when released by stop().
  bool wait_for_stop(std::chrono::milliseconds limit);

  // Registers "{prefix}/{n}" for any n: n > 0 redirects (302) to "{prefix}/{n-1}", and 0
  // redirects to `target`. So "{prefix}/5" reaches `target` after 6 redirects, and
  // "{prefix}/4" after 5.
  void add_redirect_chain(const std::string& prefix, const std::string& target);

 private:
  Scheme scheme_;
  std::shared_ptr<const TestIdentity> identity_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
};

// Response bodies for the awkward cases.
// Announces `announced` bytes in Content-Length, sends `sent` bytes of 'x', then drops the
// connection.
void set_short_body(httplib::Response& res, std::size_t announced, std::size_t sent);
// Sends `pieces` with chunked transfer encoding (no Content-Length).
void set_chunked_body(httplib::Response& res, std::vector<std::string> pieces);
// Announces `announced` bytes, sends `sent` bytes of 'x', then sends nothing more until the
// server stops.
void set_stalled_body(httplib::Response& res, LoopbackServer& server, std::size_t announced,
                      std::size_t sent);
// Sends one space every `interval`, with chunked transfer encoding, never ending until the server
// stops: always just fast enough for a per-read time-out.
void set_trickling_body(httplib::Response& res, LoopbackServer& server,
                        std::chrono::milliseconds interval);
// A body of `size` bytes of `fill`, produced piece by piece (nothing of that size is held).
void set_generated_body(httplib::Response& res, std::size_t size, char fill = 'x',
                        std::string content_type = "application/octet-stream");

// Makes the answer to `req` the whole body even when a range is asked for, as a server without
// range support does (the library would otherwise cut the body to the range).
void ignore_range(const httplib::Request& req);

// A port on 127.0.0.1 on which nothing listens (connections are refused).
int refused_port();

}  // namespace velmora::testing

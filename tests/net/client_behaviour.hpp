#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace velmora::net::testing {

// A running server that answers the behaviour suite's routes:
//   /hello        200 "hello", with "X-Velmora: yes" and a Content-Length of 5
//   /missing      404
//   /redirect/N   302 to /redirect/N-1; /redirect/0 to /hello
//   /chunked      "piece-1piece-2piece-3" with chunked transfer encoding
//   /short        announces 100 bytes, sends 10 and closes
//   /stall        announces 100 bytes, sends 10, then nothing until the server stops
//   /big/N        N bytes
class BehaviourServer {
 public:
  virtual ~BehaviourServer() = default;
  // "http://127.0.0.1:port", without a trailing slash; empty when there is no server.
  virtual std::string base_url() const = 0;
  // Options under which the client trusts the server.
  virtual ClientOptions client_options() const = 0;
};

// One server of the suite's parameters: its name in the test's name, and how it is started.
struct ServerKind {
  std::string name;
  std::function<std::unique_ptr<BehaviourServer>()> start;
};

// What the network client promises against any server: each side instantiates it with its own
// servers (INSTANTIATE_TEST_SUITE_P(…, ClientBehaviour, …, server_kind_name)).
class ClientBehaviour : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override { server_ = GetParam().start(); }
  std::string url(std::string_view path) const { return server_->base_url() + std::string(path); }
  ClientOptions options() const { return server_->client_options(); }

  std::unique_ptr<BehaviourServer> server_;
};

inline void PrintTo(const ServerKind& kind, std::ostream* out) {
  *out << kind.name;
}

inline std::string server_kind_name(const ::testing::TestParamInfo<ServerKind>& info) {
  return info.param.name;
}

}  // namespace velmora::net::testing

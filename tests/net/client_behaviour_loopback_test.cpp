// The client behaviour suite against the in-process loopback servers of the test support.
#include <string>

#include "net/client_behaviour.hpp"
#include "support/loopback_server.hpp"

namespace velmora::net::testing {
namespace {

using velmora::testing::LoopbackServer;
using velmora::testing::Scheme;

// Serves the suite's routes from a loopback server inside the test process, over the scheme it is
// given.
class InProcessServer final : public BehaviourServer {
 public:
  // All routes are registered before start(), so no request can arrive while the table is still
  // being filled.
  explicit InProcessServer(Scheme scheme) : server_(scheme) {
    auto& routes = server_.server();
    routes.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Velmora", "yes");
      res.set_content("hello", "text/plain");
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("missing", "text/plain");
    });
    // Counts down to /hello: /redirect/4 goes through 3, 2, 1 and 0 and then to /hello, five
    // redirects in all. The suite's redirect limit test relies on this count.
    routes.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.set_redirect(n > 0 ? "/redirect/" + std::to_string(n - 1) : "/hello");
    });
    routes.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      velmora::testing::set_chunked_body(res, {"piece-1", "piece-2", "piece-3"});
    });
    routes.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      velmora::testing::set_short_body(res, 100, 10);
    });
    // Needs this for server_, because the stalled body has to last until that server stops.
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      velmora::testing::set_stalled_body(res, server_, 100, 10);
    });
    routes.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      velmora::testing::set_generated_body(res, std::stoull(req.matches[1]));
    });
    server_.start();
  }

  std::string base_url() const override { return server_.base_url(); }
  ClientOptions client_options() const override {
    ClientOptions o;
    // A server without a certificate authority has an empty PEM, and then the client keeps its
    // default trust.
    if (!server_.ca_pem().empty()) o.extra_ca_pem.push_back(server_.ca_pem());
    return o;
  }

 private:
  LoopbackServer server_;
};

// Captures only the scheme. The server is created when the fixture's SetUp calls the function, so
// each test gets one of its own and registering the suite opens no port.
ServerKind in_process(std::string name, Scheme scheme) {
  return {std::move(name), [scheme] { return std::make_unique<InProcessServer>(scheme); }};
}

INSTANTIATE_TEST_SUITE_P(InProcess, ClientBehaviour,
                         ::testing::Values(in_process("http", Scheme::http),
                                           in_process("https", Scheme::https)),
                         server_kind_name);

}  // namespace
}  // namespace velmora::net::testing

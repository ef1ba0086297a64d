#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

// HTTP(S) GET over libcurl, through the proxy the system's settings name for each address
// (net/proxy.hpp). Servers are verified against the public roots built into the program.
namespace velmora::net {

// A transfer that receives fewer than `bytes_per_second` on average over a whole `window` fails:
// a server that trickles a few bytes now and then never trips the read time-out.
struct MinimumRate {
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{8000};
  // A read fails when no byte arrives for this long (per read, not for the whole exchange).
  std::chrono::milliseconds read_timeout{12000};
  long max_redirects = 5;
  std::size_t receive_buffer = 32768;
  // Extra trusted roots in PEM, added to the built-in set (tests pass their own CA here).
  std::vector<std::string> extra_ca_pem;
  // All requests of one client together, counted from the client's creation: once this has
  // passed, a request still connecting, waiting or reading fails, and later ones fail at once.
  // Unset: no overall limit, only the connect and read time-outs.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<MinimumRate> minimum_rate;
  // A server that the built-in roots refuse may still be taken when the system's own certificate
  // store trusts it (a company's proxy that inspects TLS puts its root there). Only for callers
  // that check what they receive by a signature of their own; a system without such a store of
  // its own (Linux) keeps the built-in roots alone.
  bool system_store_fallback = false;
  // Told when a request was taken on the system store's trust, in the log's words.
  std::function<void(std::string_view)> note;
};

// How a transfer that had reached the server stopped: nothing arrived for the read time-out, or
// less than the minimum rate. Asked again, the same server may still answer.
enum class Stall { none, silent, too_slow };

// Why a request gave no response.
struct RequestFailure {
  // The complete description: the client's own text, or for a final status of 400 or above
  // "{final url}: status code {N}", followed by " (redirected from {first url})" when the
  // request was redirected.
  std::string message;
  std::optional<int> status;                 // set for a final status of 400 or above
  std::string final_url;                     // URL of the final response (status failures)
  std::vector<std::string> redirected_from;  // earlier URLs of the redirect chain, in order
  Stall stall = Stall::none;                 // set when the server stalled before the body began
  // A 429 or 503 whose "Retry-After" the client could read: how long the server asks to wait.
  std::optional<std::chrono::seconds> retry_after = std::nullopt;
};

// A response with a final status below 400 whose body is read in pieces, straight from the
// connection, so that memory does not grow with the body's size.
class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  virtual const std::string& final_url() const = 0;
  // Case-insensitive lookup of a header of the final response.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // Reads up to buf.size() bytes; 0 at the end of the body. A body that ends before its
  // announced Content-Length, a stall longer than the read time-out or a broken connection is
  // an error with the client's text.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
  // How the last failure stalled, if it did: nothing for the read time-out, or less than the
  // client's minimum rate.
  virtual Stall stall() const = 0;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET with the client's default headers only; returns once the final response's
  // status and headers have arrived (after following redirects).
  std::expected<std::unique_ptr<Response>, RequestFailure> get(const std::string& url);
  // The same with extra request header lines ("Name: value"); a line holding a line break or a
  // NUL is refused before anything is sent.
  std::expected<std::unique_ptr<Response>, RequestFailure> get(
      const std::string& url, const std::vector<std::string>& header_lines);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::net

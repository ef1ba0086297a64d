#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "net/proxy.hpp"

namespace velmora::net::detail {

struct TransferSettings {
  ClientOptions options;
  std::string roots_pem;  // built-in roots, then the caller's extra ones
  std::string user_agent;
  // When the client's total time-out runs out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// One GET on its own curl multi handle. The connection is only read while the caller waits in
// start() or read(); between reads the transfer is paused, so at most about two receive
// buffers of body are held at any time. While read() waits, the body goes straight into the
// caller's buffer, and only what does not fit there is held back.
class CurlTransfer final : public Response {
 public:
  using Outcome = std::expected<std::unique_ptr<Response>, RequestFailure>;
  static Outcome start(const std::string& url, const std::vector<std::string>& header_lines,
                       const TransferSettings& settings);

  ~CurlTransfer() override;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  int status() const override { return status_; }
  const std::string& final_url() const override { return final_url_; }
  std::optional<std::string> header(std::string_view name) const override;
  Result<std::size_t> read(std::span<char> buf) override;
  Stall stall() const override { return stall_; }

 private:
  using Clock = std::chrono::steady_clock;

  explicit CurlTransfer(const TransferSettings& settings);
  // One try with the roots of `settings`; `untrusted` tells whether it failed on the server's
  // certificate.
  static Outcome attempt(const std::string& url, const std::vector<std::string>& header_lines,
                         const TransferSettings& settings, bool& untrusted);
  Status configure(const std::string& url, const std::vector<std::string>& header_lines,
                   const TransferSettings& settings);
  // Fails the transfer once a whole window of the minimum rate has passed with too few bytes.
  void check_rate(Clock::time_point now);
  // Runs the transfer until `ready()` holds, it ends, no byte arrived for the read time-out, or
  // the client's deadline has passed.
  template <class Ready>
  void drive(Ready ready);
  void resume();
  void finish_with(std::string text);
  std::string failure_text() const;
  // A proxy that answered 407 to the last try: the login it wants could not be given.
  bool proxy_refused() const;
  std::string deadline_text() const;
  std::size_t buffered() const { return pending_.size() - pending_pos_; }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static int on_request(void* self, char*, char*, int, int);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool attached_ = false;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  std::chrono::milliseconds read_timeout_;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds total_timeout_;
  std::size_t buffer_limit_;
  // Set when a request has been sent (after connecting) and on every byte received; the read
  // time-out counts from here. Unset while connecting, which has a time-out of its own.
  std::optional<Clock::time_point> last_activity_;

  std::string pending_;
  std::size_t pending_pos_ = 0;
  std::span<char> target_;  // the waiting read()'s buffer; empty outside read()
  std::size_t target_used_ = 0;
  bool paused_ = false;
  bool body_started_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<std::string> own_failure_;

  std::optional<MinimumRate> minimum_rate_;
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  Stall stall_ = Stall::none;
  curl_slist* header_lines_ = nullptr;
  ProxyRoute route_;

  bool secure_start_ = false;  // the request began at an https address
  bool redirecting_ = false;   // the response whose headers arrive is a redirect
  std::vector<std::pair<std::string, std::string>> headers_;  // names in lower case
  std::vector<std::string> chain_;  // URL of every final-or-redirect response, in order
  int status_ = 0;
  std::string final_url_;
};

}  // namespace velmora::net::detail

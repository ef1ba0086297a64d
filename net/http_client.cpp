/*
 * Gathers once, when a client is built, what all its requests share: the root certificates as one
 * PEM text, the user agent and an optional deadline. Each get() only hands these settings to
 * CurlTransfer::start, so the client itself holds no connection.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "build_info/build_info.hpp"
#include "net/builtin_roots.hpp"
#include "net/curl_transfer.hpp"

namespace velmora::net {
namespace {

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init sets up state for the whole process, so clients created on several threads
  // must not run it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl {
  detail::TransferSettings settings;
};

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  const auto roots = builtin_roots();
  std::string pem(reinterpret_cast<const char*>(roots.data()), roots.size());
  for (const auto& extra : options.extra_ca_pem) {
    // Keeps a root without a final line break from running into the next one's BEGIN line.
    pem += '\n';
    pem += extra;
  }
  pem += '\n';
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A fixed point in time, not a span per request: with 60 s, a request made after 50 s has 10 s
  // left. It must be worked out before options is moved from below.
  if (options.total_timeout) deadline = std::chrono::steady_clock::now() + *options.total_timeout;
  impl_->settings = {std::move(options), std::move(pem),
                     "velmora/" + std::string(build_info::version), deadline};
}

HttpClient::~HttpClient() = default;

std::expected<std::unique_ptr<Response>, RequestFailure> HttpClient::get(const std::string& url) {
  return detail::CurlTransfer::start(url, {}, impl_->settings);
}

std::expected<std::unique_ptr<Response>, RequestFailure> HttpClient::get(
    const std::string& url, const std::vector<std::string>& header_lines) {
  return detail::CurlTransfer::start(url, header_lines, impl_->settings);
}

}  // namespace velmora::net

#include "net/curl_transfer.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <utility>

#include "net/retry_after.hpp"
#include "net/system_store.hpp"
#include "net/url_parts.hpp"
#include "platform/text.hpp"

namespace velmora::net::detail {
namespace {

// Status code of a status line "HTTP/1.1 200 OK"; 0 when there is none.
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// curl takes the scheme in any case.
bool starts_with_https(std::string_view url) {
  return ascii_lower(url.substr(0, 8)) == "https://";
}

std::string effective_url(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? std::string(url) : std::string();
}

// "CURLOPT_PROXY", as libcurl names its options.
std::string option_name(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return known ? fmt::format("CURLOPT_{}", known->name)
               : fmt::format("option {}", static_cast<int>(option));
}

// Sets options one after the other and stops at the first that fails, naming it: a libcurl built
// without a feature fails the request with "CURLOPT_…: {curl's text}" and sets nothing more.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}

  template <class T>
  Options& set(CURLoption option, T value) {
    return set_unless(option, value, CURLE_OK);
  }
  // The same, with one failure that is no failure here.
  template <class T>
  Options& set_unless(CURLoption option, T value, CURLcode accepted) {
    if (!status_) return *this;
    const CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (rc != CURLE_OK && rc != accepted)
      status_ = fail(fmt::format("{}: {}", option_name(option), curl_easy_strerror(rc)));
    return *this;
  }
  Status status() const { return status_; }

 private:
  CURL* easy_;
  Status status_;
};

}  // namespace

CurlTransfer::CurlTransfer(const TransferSettings& settings)
    : read_timeout_(settings.options.read_timeout),
      deadline_(settings.deadline),
      total_timeout_(settings.options.total_timeout.value_or(std::chrono::milliseconds{})),
      buffer_limit_(std::max<std::size_t>(settings.options.receive_buffer, 1)),
      minimum_rate_(settings.options.minimum_rate),
      window_start_(Clock::now()) {}

CurlTransfer::~CurlTransfer() {
  if (attached_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(header_lines_);
}

CurlTransfer::Outcome CurlTransfer::start(const std::string& url,
                                          const std::vector<std::string>& header_lines,
                                          const TransferSettings& settings) {
  bool untrusted = false;
  Outcome first = attempt(url, header_lines, settings, untrusted);
  if (first || !untrusted || !settings.options.system_store_fallback) return first;
  const auto store = system_store_roots();
  if (!store) return first;
  // The same checks as ever, by libcurl itself, against the store's roots in place of ours.
  TransferSettings wider = settings;
  wider.roots_pem = *store;
  bool again_untrusted = false;
  Outcome again = attempt(url, header_lines, wider, again_untrusted);
  // Refused by the system's store too: the built-in roots' refusal is the one to tell.
  if (!again) return again_untrusted ? std::move(first) : std::move(again);
  if (settings.options.note) settings.options.note(system_store_note());
  return again;
}

CurlTransfer::Outcome CurlTransfer::attempt(const std::string& url,
                                            const std::vector<std::string>& header_lines,
                                            const TransferSettings& settings, bool& untrusted) {
  std::unique_ptr<CurlTransfer> t(new CurlTransfer(settings));
  if (t->deadline_ && Clock::now() >= *t->deadline_)
    return std::unexpected(RequestFailure{t->deadline_text(), std::nullopt, {}, {}});
  if (auto configured = t->configure(url, header_lines, settings); !configured)
    return std::unexpected(RequestFailure{configured.error(), std::nullopt, {}, {}});

  t->drive([&] { return t->body_started_; });

  long code = 0;
  curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
  t->status_ = static_cast<int>(code);
  t->final_url_ = effective_url(t->easy_);
  if (t->proxy_refused())
    return std::unexpected(RequestFailure{proxy_refused_text(t->route_), std::nullopt, {}, {}});
  if (t->status_ >= 400) {
    RequestFailure failure{fmt::format("{}: status code {}", t->final_url_, t->status_),
                           t->status_,
                           t->final_url_,
                           {}};
    if (t->chain_.size() > 1) {
      failure.redirected_from.assign(t->chain_.begin(), t->chain_.end() - 1);
      failure.message += fmt::format(" (redirected from {})", t->chain_.front());
    }
    if (const auto wait = t->header("Retry-After");
        wait && (t->status_ == 429 || t->status_ == 503))
      failure.retry_after = retry_after_wait(*wait, std::chrono::system_clock::now());
    return std::unexpected(std::move(failure));
  }
  untrusted = t->done_ && !t->own_failure_ && t->result_ == CURLE_PEER_FAILED_VERIFICATION;
  // A failure after the body has begun belongs to the reads (a short body, a stall).
  if (t->done_ && !t->body_started_ && (t->own_failure_ || t->result_ != CURLE_OK))
    return std::unexpected(RequestFailure{t->failure_text(), std::nullopt, {}, {}, t->stall_});
  return t;
}

Status CurlTransfer::configure(const std::string& url, const std::vector<std::string>& header_lines,
                               const TransferSettings& settings) {
  secure_start_ = starts_with_https(url);
  for (const auto& line : header_lines) {
    // A line break would start a header (or a request) the caller never meant to send.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail("invalid request header");
    curl_slist* longer = curl_slist_append(header_lines_, line.c_str());
    if (!longer) return fail("failed to set up the HTTP client");
    header_lines_ = longer;
  }
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!easy_ || !multi_) return fail("failed to set up the HTTP client");
  const ClientOptions& o = settings.options;
  // curl's low-speed check only as a backstop, a second after the exact time-out of drive().
  const long low_speed_seconds = static_cast<long>((o.read_timeout.count() + 999) / 1000) + 1;
  route_ = system_proxy_route(url);
  curl_blob roots{const_cast<char*>(settings.roots_pem.data()), settings.roots_pem.size(),
                  CURL_BLOB_COPY};

  Options options(easy_);
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_ERRORBUFFER, error_buffer_)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1})
      .set(CURLOPT_USERAGENT, settings.user_agent.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      // What starts secure stays secure: a redirect may not lead to plain http.
      .set(CURLOPT_REDIR_PROTOCOLS_STR, secure_start_ ? "https" : "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, o.max_redirects)
      // The route decided here is the one taken: an empty proxy goes straight to the server, and
      // an empty list keeps libcurl from reading no_proxy again by rules of its own.
      .set(CURLOPT_PROXY, route_.proxy.c_str())
      .set(CURLOPT_NOPROXY, "")
      .set(CURLOPT_PROXYAUTH, CURLAUTH_ANY)
      // The proxy's answer to CONNECT is no response of the server's.
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()))
      .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
      .set(CURLOPT_LOW_SPEED_TIME, low_speed_seconds)
      .set(CURLOPT_BUFFERSIZE, static_cast<long>(buffer_limit_))
      // Only the built-in roots (and the caller's): neither the OS bundle nor its folder. A TLS
      // backend without such folders (Schannel) has none to clear.
      .set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
      .set_unless(CURLOPT_CAPATH, static_cast<const char*>(nullptr), CURLE_NOT_BUILT_IN)
      .set(CURLOPT_CAINFO_BLOB, &roots)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(this))
      .set(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header)
      .set(CURLOPT_HEADERDATA, static_cast<void*>(this))
      .set(CURLOPT_PREREQFUNCTION, &CurlTransfer::on_request)
      .set(CURLOPT_PREREQDATA, static_cast<void*>(this))
      .set(CURLOPT_HTTPHEADER, header_lines_);
  // An empty user and password: the logged-on user's own login (SSPI), unless the proxy's
  // address names one.
  if (route_.system_login) options.set(CURLOPT_PROXYUSERPWD, ":");
  if (deadline_) {
    // curl's own overall time-out only as a backstop, a second after the exact one of drive().
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count() + 1000));
  }
  if (auto set = options.status(); !set) return set;
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("failed to start the request");
  attached_ = true;
  return {};
}

template <class Ready>
void CurlTransfer::drive(Ready ready) {
  while (!done_) {
    int running = 0;
    const CURLMcode rc = curl_multi_perform(multi_, &running);
    if (rc != CURLM_OK) return finish_with(curl_multi_strerror(rc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    check_rate(Clock::now());
    if (done_ || ready()) return;

    int wait_ms = 60000;  // curl wakes earlier for its own timers
    if (minimum_rate_) {
      const auto left =
          minimum_rate_->window -
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - window_start_);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, wait_ms));
    }
    if (deadline_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
      if (left.count() <= 0) return finish_with(deadline_text());
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
    }
    if (last_activity_) {
      const auto left = read_timeout_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            Clock::now() - *last_activity_);
      if (left.count() <= 0) {
        stall_ = Stall::silent;
        return finish_with(
            fmt::format("Operation timed out: no data received for {} ms", read_timeout_.count()));
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count()));
    }
    const CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    if (polled != CURLM_OK) return finish_with(curl_multi_strerror(polled));
  }
}

void CurlTransfer::check_rate(Clock::time_point now) {
  if (!minimum_rate_ || done_ || now - window_start_ < minimum_rate_->window) return;
  const auto window_ms = static_cast<std::uint64_t>(minimum_rate_->window.count());
  if (window_bytes_ * 1000 < minimum_rate_->bytes_per_second * window_ms) {
    stall_ = Stall::too_slow;
    return finish_with(fmt::format("Operation too slow: less than {} bytes per second for {} ms",
                                   minimum_rate_->bytes_per_second, window_ms));
  }
  window_start_ = now;
  window_bytes_ = 0;
}

void CurlTransfer::resume() {
  if (!paused_) return;
  paused_ = false;
  // May hand over the held-back data at once, through on_body.
  const CURLcode rc = curl_easy_pause(easy_, CURLPAUSE_CONT);
  if (rc != CURLE_OK) finish_with(curl_easy_strerror(rc));
}

void CurlTransfer::finish_with(std::string text) {
  done_ = true;
  own_failure_ = std::move(text);
}

std::string CurlTransfer::failure_text() const {
  if (own_failure_) return *own_failure_;
  if (error_buffer_[0] != '\0') return error_buffer_;
  return curl_easy_strerror(result_);
}

bool CurlTransfer::proxy_refused() const {
  if (route_.proxy.empty()) return false;
  long connect_code = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  // Through a tunnel (https) the proxy answers CONNECT; a plain http request gets its answer.
  return connect_code == 407 || (connect_code == 0 && status_ == 407);
}

std::string CurlTransfer::deadline_text() const {
  return fmt::format("Operation timed out: overall limit of {} ms reached", total_timeout_.count());
}

std::optional<std::string> CurlTransfer::header(std::string_view name) const {
  const std::string key = ascii_lower(name);
  for (const auto& [n, v] : headers_)
    if (n == key) return v;
  return std::nullopt;
}

Result<std::size_t> CurlTransfer::read(std::span<char> buf) {
  if (buf.empty()) return 0;
  for (;;) {
    if (const std::size_t have = buffered(); have > 0) {
      const std::size_t n = std::min(have, buf.size());
      std::memcpy(buf.data(), pending_.data() + pending_pos_, n);
      pending_pos_ += n;
      if (buffered() == 0) {
        pending_.clear();
        pending_pos_ = 0;
      }
      return n;
    }
    if (done_) {
      if (own_failure_ || result_ != CURLE_OK) return fail(failure_text());
      return 0;
    }
    // Bytes that arrive from here on land in buf itself: one copy fewer per byte.
    target_ = buf;
    target_used_ = 0;
    resume();  // may hand over the held-back piece at once
    if (target_used_ == 0 && !done_) {
      last_activity_ = Clock::now();  // this read's wait starts now
      drive([this] { return target_used_ > 0; });
    }
    // Both cleared together: outside read() the callback must find no room at all.
    target_ = {};
    if (const std::size_t got = std::exchange(target_used_, 0); got > 0) return got;
  }
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::size_t n = size * count;
  const std::size_t room = t->buffered() == 0 ? t->target_.size() - t->target_used_ : 0;
  if (room == 0 && t->buffered() >= t->buffer_limit_) {
    t->paused_ = true;  // curl keeps this piece and hands it over again on resume()
    return CURL_WRITEFUNC_PAUSE;
  }
  // What fits goes to the waiting read; the rest is held back, in order, for the next one.
  const std::size_t direct = std::min(room, n);
  if (direct > 0) std::memcpy(t->target_.data() + t->target_used_, data, direct);
  t->target_used_ += direct;
  t->pending_.append(data + direct, n - direct);
  t->window_bytes_ += n;
  t->body_started_ = true;
  t->last_activity_ = Clock::now();
  return n;
}

std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::size_t n = size * count;
  t->last_activity_ = Clock::now();
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins: a redirect's headers must not mix with the final ones.
    t->headers_.clear();
    const int code = status_of(line);
    t->redirecting_ = code >= 300 && code < 400;
    if (code >= 200 || code == 0) t->chain_.push_back(effective_url(t->easy_));
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = ascii_lower(trim_ascii_space(line.substr(0, colon)));
  const std::string_view value = trim_ascii_space(line.substr(colon + 1));
  // curl would refuse the plain address too (see configure), but with a text that does not say
  // why; ending here also keeps the refused address from being asked at all.
  if (t->secure_start_ && t->redirecting_ && name == "location" &&
      ascii_lower(value.substr(0, 5)) == "http:") {
    t->finish_with("redirect to insecure address refused");
    return 0;
  }
  t->headers_.emplace_back(std::move(name), std::string(value));
  return n;
}

int CurlTransfer::on_request(void* self, char*, char*, int, int) {
  static_cast<CurlTransfer*>(self)->last_activity_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

}  // namespace velmora::net::detail

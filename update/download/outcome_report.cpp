/*
 * Sends one GET per update outcome from a detached thread, to a server that may only be decided
 * later. set_report_target fills a process-wide slot under a mutex and wakes the waiters;
 * report_outcome_now waits for that slot, copies it out, has report_url build the address and logs
 * the result. Either side may come first: an earlier decision ends the wait at once, and a wait
 * that runs out drops the report without a log line.
 */
#include "update/download/outcome_report.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"
#include "update/trust/release_verify.hpp"

namespace velmora::update {
namespace {

// `known` is separate from `root` because having no root is a decision too: it ends the wait, and
// the report is dropped without a request.
struct Target {
  std::mutex mutex;
  std::condition_variable decided;
  bool known = false;
  std::optional<std::string> root;
  net::ClientOptions client;
};

// Never destroyed: a report thread may still wait on it while the process ends.
Target& target() {
  static auto* const shared = new Target;
  return *shared;
}

// The text goes into the URL path unescaped, so "/", "?", "%" and blanks are refused: "0.2.0-rc.1"
// passes, "1/2" and an empty text do not.
bool is_version_text(std::string_view version) {
  return !version.empty() && std::ranges::all_of(version, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+';
  });
}

}  // namespace

void report_outcome_now(const std::string& from, const std::string& to, Outcome outcome,
                        const UpdateLog& log) {
  std::optional<std::string> root;
  net::ClientOptions client;
  {
    std::unique_lock lock(target().mutex);
    if (!target().decided.wait_for(lock, kReportTargetWait, [] { return target().known; })) return;
    // Copied out so that the lock is free during the request; otherwise set_report_target would
    // block until it ended.
    root = target().root;
    client = target().client;
  }
  if (!root) return;
  const auto url = report_url(*root, from, to, outcome);
  if (!url) {
    log(fmt::format("report {} {}->{} not sent: not a version", outcome_name(outcome), from, to));
    return;
  }
  net::HttpClient http(client);
  auto response = http.get(*url);
  if (!response) {
    log(fmt::format("report {} dropped: {}", *url, response.error().message));
    return;
  }
  log(fmt::format("report {}: sent", *url));
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::installed:
      return "installed";
    case Outcome::rolled_back:
      return "rolled_back";
    case Outcome::download_failed:
      return "download_failed";
    case Outcome::verify_failed:
      return "verify_failed";
  }
  return "unknown";
}

std::optional<std::string> report_url(std::string_view root, std::string_view from,
                                      std::string_view to, Outcome outcome) {
  if (!is_version_text(from) || !is_version_text(to)) return std::nullopt;
  return fmt::format("{}/update/report/{}/{}/{}", root, from, to, outcome_name(outcome));
}

net::ClientOptions report_client_options() {
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.read_timeout = std::chrono::seconds(5);
  // Bounds the request as a whole; the two limits above could add up to more than 5 s.
  options.total_timeout = std::chrono::seconds(5);
  options.max_redirects = 0;
  return options;
}

void set_report_target(std::optional<std::string> root, net::ClientOptions client) {
  {
    const std::lock_guard lock(target().mutex);
    target().known = true;
    target().root = std::move(root);
    target().client = std::move(client);
  }
  target().decided.notify_all();
}

bool report_target_known() {
  const std::lock_guard lock(target().mutex);
  return target().known;
}

// The detached thread owns its texts and `log`, but what `log` refers to must outlive the wait and
// the request. Both catches matter: an exception leaving the thread would end the process, and
// starting a thread can itself fail.
void send_outcome_report(std::string from, std::string to, Outcome outcome, UpdateLog log) {
  try {
    std::thread([from = std::move(from), to = std::move(to), outcome, log = std::move(log)] {
      platform::name_current_thread("velmora-report");
      try {
        report_outcome_now(from, to, outcome, log);
      } catch (...) {
        // A report is worth nothing against the start; it is dropped.
      }
    }).detach();
  } catch (...) {
  }
}

Outcome failed_download_outcome(std::string_view message) {
  // Compared as whole texts: a message with anything added before or after counts as
  // download_failed.
  const std::array<std::string_view, 6> checks{kUnsignedUpdate,        kBadSignature,
                                               kOtherVersionSignature, kOtherFileSignature,
                                               kDigestMismatch,        kSizeMismatch};
  return std::ranges::find(checks, message) != checks.end() ? Outcome::verify_failed
                                                            : Outcome::download_failed;
}

}  // namespace velmora::update

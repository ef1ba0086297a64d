#include "update/check/check.hpp"

#include <fmt/format.h>
#include <array>

#include "platform/text.hpp"
#include "update/assets_dir.hpp"
#include "update/check/manifest.hpp"
#include "update/check/offer_policy.hpp"
#include "update/check/strict_json.hpp"
#include "update/check/update_config.hpp"
#include "update/executable_dir.hpp"
#include "update/install/install_records.hpp"
#include "update/kept_files.hpp"
#include "update/unicode_text.hpp"
#include "update/update_files.hpp"
#include "update/update_urls.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

constexpr std::size_t kMaxBody = 10 * 1024 * 1024;
constexpr std::size_t kLoggedChars = 80;

// The whole body, at most kMaxBody bytes.
Result<std::string> read_body(net::Response& response) {
  std::string body;
  std::array<char, 16384> buf;
  for (;;) {
    auto n = response.read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) return body;
    if (body.size() + *n > kMaxBody) return fail("response too big for into_string");
    body.append(buf.data(), *n);
  }
}

std::optional<UpdateManifest> local_manifest(const std::filesystem::path& file,
                                             const UpdateLog& log) {
  const auto text = read_kept_file(file, kMaxJsonBytes, log);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_manifest_strict(*text);
}

CheckOutcome run_check(const std::optional<std::filesystem::path>& resource_dir,
                       const CheckOptions& options, const Result<std::filesystem::path>& exe,
                       const UpdateLog& log) {
  CheckOutcome outcome;
  outcome.assets_dir = find_assets_dir(resource_dir, exe);
  const std::string_view local = options.local_version;
  log(fmt::format("check_now local={} assets={}", log_value(local),
                  log_value(platform::display(outcome.assets_dir))));
  if (options.test_build) log("test build");
  if (options.updates_off) {
    log(*options.updates_off);
    return outcome;
  }
  std::optional<std::filesystem::path> exe_dir;
  if (auto dir = executable_dir(exe)) exe_dir = std::move(*dir);
  // Before anything can fail: the installer removes its record once this start has confirmed.
  if (exe_dir) note_installed_build(*exe_dir, local, log);

  const auto url = choose_manifest_url(load_updater_config(outcome.assets_dir, log));
  if (!url) {
    log("updater disabled");
    return outcome;
  }
  log(fmt::format("manifest_url={}", log_value(*url)));
  if (!options.has_release_keys) log("unsigned build");

  std::optional<UpdateManifest> manifest;
  const auto local_file = assets_file(outcome.assets_dir, kLocalManifestName);
  if (local_file && platform::metadata_exists(*local_file)) {
    log("using local latest.json");
    if (auto read = local_manifest(*local_file, log))
      manifest = normalize_manifest(std::move(*read));
  }
  if (!manifest) {
    manifest = fetch_manifest(*url, options.client, log);
    if (!manifest) {
      log("no manifest / fetch failed");
      return outcome;
    }
  }

  // Only a semantic version is offered: "0.3.0rc1" could mean a build before 0.3.0 or after it.
  const auto remote = parse_version(manifest->version);
  if (!remote) {
    log(fmt::format("version {} not understood; not offered", log_value(manifest->version)));
    return outcome;
  }
  const Version running = running_version(local);
  if (running.unknown_tail) {
    log(fmt::format("local version {} not understood; ranked below {}.{}.{}", log_value(local),
                    running.release[0], running.release[1], running.release[2]));
  }
  if (is_newer_version(*remote, running)) {
    if (may_offer(*manifest, exe_dir, log)) {
      log(fmt::format("UPDATE available remote={} download={}", log_value(manifest->version),
                      log_value(manifest->download_url)));
      outcome.pending = std::move(manifest);
    }
  } else {
    log(fmt::format("up to date remote={}", log_value(manifest->version)));
  }
  return outcome;
}

}  // namespace

net::ClientOptions manifest_client_options() {
  net::ClientOptions options;
  options.total_timeout = std::chrono::seconds(20);
  return options;
}

std::optional<UpdateManifest> fetch_manifest(const std::string& url,
                                             const net::ClientOptions& client,
                                             const UpdateLog& log) {
  net::HttpClient http(client);
  for (const auto& candidate : request_candidates(url)) {
    log(fmt::format("GET {}", log_value(candidate)));
    auto response = http.get(candidate);
    if (!response) {
      log(fmt::format("GET err: {}", log_value(response.error().message)));
      continue;
    }
    auto body = read_body(**response);
    if (!body) {
      log(fmt::format("read body err: {}", body.error()));
      continue;
    }
    const std::string decoded = utf8_lossy(*body);
    const std::string_view text = strip_leading_bom(trim_unicode_space(decoded));
    log(fmt::format("body_len={} head={}", text.size(), quoted_head(text, kLoggedChars)));
    auto manifest = parse_server_manifest(text);
    if (manifest) return normalize_manifest(std::move(*manifest));
    if (manifest.error() != kNotAManifest)
      log(fmt::format("manifest refused: {}", log_value(manifest.error())));
    log("parse failed");
  }
  return std::nullopt;
}

CheckOutcome check_now(const std::optional<std::filesystem::path>& resource_dir,
                       const CheckOptions& options) {
  const auto exe = options.current_exe();
  const UpdateLog log{log_path(exe), options.clock};
  try {
    return run_check(resource_dir, options, exe, log);
  } catch (...) {
    // Nothing may escape the setup step; a check that broke off offers no update.
    CheckOutcome outcome{{}, std::nullopt};
    try {
      outcome.assets_dir = find_assets_dir(resource_dir, exe);
    } catch (...) {
    }
    return outcome;
  }
}

std::shared_ptr<UpdateState> make_update_state(CheckOutcome outcome) {
  auto state = std::make_shared<UpdateState>();
  state->assets_dir = std::move(outcome.assets_dir);
  (void)state->pending.with([&](auto& slot) { slot = std::move(outcome.pending); });
  return state;
}

}  // namespace velmora::update

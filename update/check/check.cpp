/*
 * Decides at start whether an update is offered. check_now wraps run_check, which finds the assets
 * and configuration, takes a manifest from the local file or else from the server, and passes it
 * through admit_manifest, the version comparison and the offer rules in that order. Each refusal
 * ends with an empty pending update, while the assets directory is kept. make_update_state then
 * moves the outcome into the shared state.
 */
#include "update/check/check.hpp"

#include <fmt/format.h>

#include "net/proxy.hpp"
#include "platform/text.hpp"
#include "update/assets_dir.hpp"
#include "update/check/install_id.hpp"
#include "update/check/manifest.hpp"
#include "update/check/manifest_gate.hpp"
#include "update/check/manifest_signature_fetch.hpp"
#include "update/check/offer_policy.hpp"
#include "update/check/response_body.hpp"
#include "update/check/rollout.hpp"
#include "update/check/strict_json.hpp"
#include "update/check/update_channel.hpp"
#include "update/check/update_config.hpp"
#include "update/download/outcome_report.hpp"
#include "update/executable_dir.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_report.hpp"
#include "update/kept_files.hpp"
#include "update/unicode_text.hpp"
#include "update/update_files.hpp"
#include "update/update_urls.hpp"
#include "update/version.hpp"

namespace velmora::update {
namespace {

constexpr std::size_t kMaxBody = 10 * 1024 * 1024;
constexpr std::size_t kLoggedChars = 80;

// Reports trust what the manifest's client trusts.
net::ClientOptions report_options(const net::ClientOptions& manifest_client) {
  auto options = report_client_options();
  options.extra_ca_pem = manifest_client.extra_ca_pem;
  return options;
}

// Returns nullopt when the file cannot be read, is not UTF-8 or does not parse, which sends
// run_check on to the server. A missing signature is no failure here: it is passed along for
// admit_manifest to judge.
std::optional<FetchedManifest> local_manifest(const std::filesystem::path& file,
                                              const UpdateLog& log) {
  auto text = read_kept_file(file, kMaxJsonBytes, log);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto manifest = parse_manifest_strict(*text);
  if (!manifest) return std::nullopt;
  auto signature = local_manifest_signature(file, log);
  return FetchedManifest{normalize_manifest(std::move(*manifest)),
                         {std::move(*text), std::move(signature)}};
}

CheckOutcome run_check(const std::optional<std::filesystem::path>& resource_dir,
                       const CheckOptions& options, const Result<std::filesystem::path>& exe,
                       const UpdateLog& log) {
  CheckOutcome outcome;
  // Set before the first early return, so the caller gets the assets directory even when no update
  // is offered.
  outcome.assets_dir = find_assets_dir(resource_dir, exe);
  const std::string_view local = options.local_version;
  log(fmt::format("check_now local={} assets={}", log_value(local),
                  log_value(platform::display(outcome.assets_dir))));
  if (options.test_build) log("test build");
  // Returning here leaves the report target unset; check_now then sets it to none.
  if (options.updates_off) {
    log(*options.updates_off);
    return outcome;
  }
  std::optional<std::filesystem::path> exe_dir;
  if (auto dir = executable_dir(exe)) exe_dir = std::move(*dir);
  // Before anything can fail: the installer removes its record once this start has confirmed.
  if (exe_dir) note_installed_build(*exe_dir, local, log);

  const auto config = load_updater_config(outcome.assets_dir, log);
  const auto stable_url = choose_manifest_url(config);
  if (!stable_url) {
    log("updater disabled");
    return outcome;
  }
  // The channel does two jobs: it selects the manifest address here, and admit_manifest later
  // receives it along with the manifest.
  const std::string channel = launcher_channel(config, log);
  const std::string url = channel_manifest_url(*stable_url, channel);
  log(fmt::format("manifest_url={}", log_value(url)));
  // Reports go only to the server the manifest comes from, and only where its address says
  // which that is (the default address names UPDATE_BASE_URL).
  set_report_target(config && config->reports == false ? std::nullopt : server_root(url),
                    report_options(options.client));
  if (exe_dir) report_rollback(*exe_dir, local, log);
  if (options.public_keys.empty()) log("unsigned build");

  std::optional<FetchedManifest> fetched;
  const auto local_file = assets_file(outcome.assets_dir, kLocalManifestName);
  // A usable local file replaces the request to the server altogether: if admit_manifest refuses
  // it, the check ends and nothing is fetched instead.
  if (local_file && platform::metadata_exists(*local_file)) {
    log("using local latest.json");
    fetched = local_manifest(*local_file, log);
  }
  if (!fetched) {
    net::ClientOptions client = options.client;
    // A build that checks what it installs by the publisher's signature may also trust what the
    // system's own store trusts (a company's inspecting proxy).
    client.system_store_fallback = !options.public_keys.empty();
    client.note = log;
    fetched = fetch_manifest(url, client, log, !options.public_keys.empty());
    if (!fetched) {
      log("no manifest / fetch failed");
      return outcome;
    }
  }
  // Read once, so that admission and the roll-out decision use the same instant.
  const auto now = options.clock();
  // The received text and signature are judged here, not the normalised manifest. The steering
  // that comes back is what offered_release works from.
  const auto steering =
      admit_manifest(fetched->received, {options.public_keys, channel, now, exe_dir}, log);
  if (!steering) return outcome;
  auto manifest = std::optional(std::move(fetched->manifest));

  // Only a semantic version is offered: "0.3.0rc1" could mean a build before 0.3.0 or after it.
  const auto remote = parse_version(manifest->version);
  if (!remote) {
    log(fmt::format("version {} not understood; not offered", log_value(manifest->version)));
    return outcome;
  }
  const Version running = running_version(local);
  // This is only logged; the comparison still goes ahead with the lower rank.
  if (running.unknown_tail) {
    log(fmt::format("local version {} not understood; ranked below {}.{}.{}", log_value(local),
                    running.release[0], running.release[1], running.release[2]));
  }
  if (is_newer_version(*remote, running)) {
    // May return another release than the one fetched, or none, so the code below uses only the
    // new value of manifest. The install id is passed as a function and is therefore looked up
    // only if offered_release calls it.
    manifest = offered_release(
        std::move(*manifest), *steering, local, now,
        [&] { return exe_dir ? install_id(*exe_dir, log) : std::nullopt; }, log);
    // The one place where an update becomes pending; may_offer has the last word on the release
    // actually chosen.
    if (manifest && may_offer(*manifest, exe_dir, log)) {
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

// Tries the candidate addresses in order and returns the first manifest that parses. A failed
// request, an unreadable body or a parse error moves on to the next candidate; only a server's
// request to wait ends the whole fetch.
std::optional<FetchedManifest> fetch_manifest(const std::string& url,
                                              const net::ClientOptions& client,
                                              const UpdateLog& log, bool with_signature) {
  net::HttpClient http(client);
  log(fmt::format("proxy for the check: {}", net::describe_proxy_for(url)));
  for (const auto& candidate : request_candidates(url)) {
    log(fmt::format("GET {}", log_value(candidate)));
    auto response = http.get(candidate);
    if (!response) {
      log(fmt::format("GET err: {}", log_value(response.error().message)));
      // Asked to wait, this start does not ask again: the server sees no burst of launchers.
      if (const auto wait = response.error().retry_after) {
        log(fmt::format("server asks to wait {} s; no update check this start", wait->count()));
        return std::nullopt;
      }
      continue;
    }
    auto body = read_body(**response, kMaxBody);
    if (!body) {
      log(fmt::format("read body err: {}", body.error()));
      continue;
    }
    // Only the parser and the log see this cleaned text. The body is returned exactly as received,
    // since that is what admit_manifest is given. The decoded string must outlive text, which is a
    // view into it.
    const std::string decoded = utf8_lossy(*body);
    const std::string_view text = strip_leading_bom(trim_unicode_space(decoded));
    log(fmt::format("body_len={} head={}", text.size(), quoted_head(text, kLoggedChars)));
    auto manifest = parse_server_manifest(text);
    // The signature is fetched from the candidate that delivered the manifest, so the two belong
    // to the same address. If it cannot be had, the manifest is still returned, without one.
    if (manifest) {
      // Within the same client, so within the fetch's bound.
      auto signature =
          with_signature ? fetch_manifest_signature(http, candidate, log) : std::nullopt;
      return FetchedManifest{normalize_manifest(std::move(*manifest)),
                             {std::move(*body), std::move(signature)}};
    }
    // A body that is no manifest at all gets just the general line below; other errors also log
    // their reason.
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
    auto outcome = run_check(resource_dir, options, exe, log);
    // A check that ended before it read "updater.json" sends no reports.
    if (!report_target_known()) set_report_target(std::nullopt, {});
    return outcome;
  } catch (...) {
    // Nothing may escape the setup step; a check that broke off offers no update.
    CheckOutcome outcome{{}, std::nullopt};
    // Looking up the directory may have been what threw, so a second failure is swallowed and the
    // path stays empty, which names no place.
    try {
      outcome.assets_dir = find_assets_dir(resource_dir, exe);
    } catch (...) {
    }
    return outcome;
  }
}

// Takes the outcome by value and moves its parts out. The pending slot is filled under its lock,
// and get_boot_state later reads it from there.
std::shared_ptr<UpdateState> make_update_state(CheckOutcome outcome) {
  auto state = std::make_shared<UpdateState>();
  state->assets_dir = std::move(outcome.assets_dir);
  (void)state->pending.with([&](auto& slot) { slot = std::move(outcome.pending); });
  return state;
}

}  // namespace velmora::update

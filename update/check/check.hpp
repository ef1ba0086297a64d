#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "update/check/manifest_gate.hpp"
#include "update/launcher_exe.hpp"
#include "update/trust/release_verify.hpp"
#include "update/update_log.hpp"
#include "update/update_manifest.hpp"
#include "update/update_state.hpp"
#include "update/version_info.hpp"

namespace velmora::update {

// The manifest request's settings: 8 s to connect, 12 s per read, at most 5 redirects, and 20 s
// for the whole fetch, every candidate included, so that a server that trickles its answer
// cannot hold the start for as long as it likes.
net::ClientOptions manifest_client_options();

// What the start-up check takes from the system. The defaults are the running program's; tests
// point them at temporary directories and loopback servers.
struct CheckOptions {
  // The public executable: decides where the log goes and two of the places searched for
  // "updater.json".
  std::function<Result<std::filesystem::path>()> current_exe = launcher_exe;
  SystemClock clock = [] { return std::chrono::system_clock::now(); };
  // The running build's version, compared with the manifest's and written to the records.
  std::string_view local_version = LOCAL_VERSION;
  // The manifest request: 8 s to connect, 12 s per read, 20 s in all, at most 5 redirects.
  net::ClientOptions client = manifest_client_options();
  // The keys a manifest's signature must verify with; without any the build installs unsigned
  // updates, and the check says so.
  PublicKeys public_keys = built_in_public_keys();
  // A test build trusts a key and an authority of its build folder: the log says so first.
  bool test_build = false;
  // Why this launcher may not update its folder (it does not hold the folder's lock): logged,
  // and nothing is offered.
  std::optional<std::string> updates_off = std::nullopt;
};

struct CheckOutcome {
  std::filesystem::path assets_dir;
  std::optional<UpdateManifest> pending;  // normalised, newer than the running version
};

// The start-up check up to the decision, logging each step: assets directory, configuration,
// a local "latest.json" or the server, the version comparison. `resource_dir` is the program's
// resource directory, when it has one (see find_assets_dir). Never fails: every failure ends
// without a pending update.
CheckOutcome check_now(const std::optional<std::filesystem::path>& resource_dir,
                       const CheckOptions& options = {});

// The process-wide record for the commands, built from the check's outcome.
std::shared_ptr<UpdateState> make_update_state(CheckOutcome outcome);

// A manifest read, normalised, with the bytes it was read from and its signature file's text.
struct FetchedManifest {
  UpdateManifest manifest;
  ReceivedManifest received;
};

// Asks each candidate in turn for the manifest and returns the first usable one, with its
// signature from the same address plus ".minisig" when `with_signature`.
std::optional<FetchedManifest> fetch_manifest(const std::string& url,
                                              const net::ClientOptions& client,
                                              const UpdateLog& log, bool with_signature);

}  // namespace velmora::update

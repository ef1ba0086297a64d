#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/manifest_signer.hpp"
#include "support/temp_dir.hpp"
#include "update/check/check.hpp"

// A launcher laid out in a temporary directory: "bin/velmora" as the executable (never run),
// "bin" as the program's resource directory, the log beside it, and a fixed clock.
namespace velmora::testing {

inline constexpr std::int64_t kFixedSeconds = 1700000000;
// The check's line about its route when no proxy variable is set, as the tests run.
inline const std::string kNoProxyLine = "proxy for the check: no proxy (no proxy variable set)";

class LauncherDir {
 public:
  LauncherDir() {
    std::filesystem::create_directories(bin());
    options.current_exe = [this]() -> Result<std::filesystem::path> { return bin() / "velmora"; };
    // A signed build unless a test says otherwise, of the key that signs write_manifest's files.
    options.public_keys = {ManifestSigner::instance().public_key()};
    options.clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(kFixedSeconds));
    };
  }

  std::filesystem::path bin() const { return tmp.path() / "bin"; }
  std::filesystem::path log_file() const { return bin() / "velmora-update.log"; }

  void write_config(const std::string& json) const { tmp.write("bin/updater.json", json); }
  void point_at(const std::string& manifest_url) const {
    write_config(nlohmann::json{{"manifest_url", manifest_url}}.dump());
  }

  // "bin/latest.json" with its signature beside it, as the publisher hands them out.
  void write_manifest(const std::string& json) const {
    tmp.write("bin/latest.json", json);
    tmp.write("bin/latest.json.minisig", ManifestSigner::instance().sign(json));
  }

  update::CheckOutcome run() const { return update::check_now(resources, options); }

  // The log's messages, without the "[seconds] " prefix (which must be the fixed clock's).
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    const std::string prefix = fmt::format("[{}] ", kFixedSeconds);
    std::string line;
    std::istringstream lines(slurp(log_file()));
    while (std::getline(lines, line)) {
      out.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : "BAD PREFIX: " + line);
    }
    return out;
  }

  std::string check_line() const { return "check_now local=0.2.0 assets=" + bin().string(); }

  TempDir tmp{"check"};
  // The program's resource directory.
  std::optional<std::filesystem::path> resources = bin();
  update::CheckOptions options;
};

}  // namespace velmora::testing

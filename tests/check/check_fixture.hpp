#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_host.hpp"
#include "update/check.hpp"

// A launcher laid out in a temporary directory: "bin/velmora" as the executable (never run),
// "bin" as the host's resource directory, the log beside it, and a fixed clock.
namespace velmora::testing {

class TempDir {
 public:
  // A new directory of a random name, created exclusively (as mkdtemp does, on every OS).
  TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() /
                             ("velmora-check-" + std::to_string(random() % 1000000000));
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary directory");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `relative`, creating the directories on the way.
  std::filesystem::path write(const std::filesystem::path& relative,
                              const std::string& bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline constexpr std::int64_t kFixedSeconds = 1700000000;

class LauncherDir {
 public:
  LauncherDir() {
    std::filesystem::create_directories(bin());
    app->resources = bin();
    options.executable = bin() / "velmora";
    // A signed build unless a test says otherwise; only whether there is a key matters here.
    options.public_keys = {"RWQPnpoOlpn04sr2DCh7DQD3sb6hai+UbVEeVjnRpXY6Dme7gbBSkMQx"};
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

  update::CheckOutcome run() const { return update::check_now(*app, options); }

  // The log's messages, without the "[seconds] " prefix (which must be the fixed clock's).
  std::vector<std::string> messages() const {
    std::ifstream in(log_file(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> out;
    const std::string prefix = fmt::format("[{}] ", kFixedSeconds);
    std::string line;
    std::istringstream lines(all.str());
    while (std::getline(lines, line)) {
      out.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : "BAD PREFIX: " + line);
    }
    return out;
  }

  std::string check_line() const { return "check_now local=0.2.0 assets=" + bin().string(); }

  TempDir tmp;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  update::CheckOptions options;
};

}  // namespace velmora::testing

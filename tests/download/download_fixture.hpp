#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/fake_host.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/download.hpp"

// A launcher "installed" in a temporary directory, with loopback servers to download from.
namespace velmora::update {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using testing::FakeApp;
using testing::LoopbackServer;
using testing::Scheme;
using testing::slurp;

inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = slurp(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

struct Progress {
  std::uint64_t pct, loaded, total;
};

// The "update-progress" events, each checked to be written exactly as {"pct","loaded","total"}.
inline std::vector<Progress> progress_of(const std::vector<Event>& events) {
  std::vector<Progress> out;
  for (const auto& e : events) {
    if (e.name != "update-progress") continue;
    const auto j = nlohmann::json::parse(e.payload);
    Progress p{j.at("pct"), j.at("loaded"), j.at("total")};
    EXPECT_EQ(e.payload,
              fmt::format(R"({{"pct":{},"loaded":{},"total":{}}})", p.pct, p.loaded, p.total));
    out.push_back(p);
  }
  return out;
}

inline const UpdateManifest kManifest{"1.4.0", "2026-12-01", {"Schneller", "Neues \"Menü\""}, ""};

struct DownloadTest : ::testing::Test {
  testing::TempDir tmp{"download"};
  fs::path dir = tmp.path();
  fs::path tmp_path;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  UpdateState state;
  DownloadSettings settings;
  LoopbackServer http{Scheme::http};
  LoopbackServer https{Scheme::https};
  std::atomic<int> hits{0};

  void SetUp() override {
    tmp_path = dir / "velmora_update";
    settings.current_exe = [this]() -> Result<fs::path> { return dir / "velmora"; };
    settings.client.read_timeout = 10s;  // a broken test fails in seconds, not minutes
    settings.resume_pauses = {50ms, 100ms, 200ms};
    settings.client.extra_ca_pem = {https.ca_pem()};
    settings.public_keys = {};  // an unsigned build unless a test gives keys
  }

  void serve(LoopbackServer& server, const std::string& path,
             std::function<void(httplib::Response&)> body) {
    server.server().Get(path, [this, body](const httplib::Request&, httplib::Response& res) {
      ++hits;
      body(res);
    });
  }

  Status start(const std::string& url, const host::AppHandle& to) {
    UpdateManifest manifest = kManifest;
    manifest.download_url = url;
    return start(manifest, to);
  }
  Status start(const UpdateManifest& manifest, const host::AppHandle& to) {
    EXPECT_TRUE(state.pending.with([&](auto& slot) { slot = manifest; }));
    return start_download(to, state, settings);
  }
  void wait_until_done() { state.download_running->wait(true); }

  // Runs one download to its end and returns every event it sent.
  std::vector<Event> download(const std::string& url) {
    UpdateManifest manifest = kManifest;
    manifest.download_url = url;
    return download(manifest);
  }
  std::vector<Event> download(const UpdateManifest& manifest) {
    EXPECT_TRUE(start(manifest, app).has_value());
    wait_until_done();
    return app->events();
  }

  // Files that downloads are streamed into before they get their public name.
  std::vector<fs::path> staged_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("velmora_update.part-"))
        out.push_back(entry.path());
    }
    return out;
  }

  std::string ready_text(const std::string& url) const {
    return fmt::format(
        R"({{"manifest":{{"date":"2026-12-01","download_url":"{}","notes":["Schneller",)"
        R"("Neues \"Menü\""],"version":"1.4.0"}},"tmpPath":"{}"}})",
        url, tmp_path.string());
  }
};

}  // namespace velmora::update

#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/download/download.hpp"

// A launcher "installed" in a temporary directory, with loopback servers to download from.
namespace velmora::update {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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

// One report of a download: "progress", "ready" or "error", with what it carried.
struct Reported {
  std::string kind;
  DownloadProgress progress = {};
  std::string message = {};
  std::optional<DownloadReady> ready = std::nullopt;
};

// Records what a download reports, for the test's thread to read.
class RecordingReport final : public DownloadReport {
 public:
  void progress(const DownloadProgress& progress) override { add({"progress", progress}); }
  void ready(const DownloadReady& ready) override { add({"ready", {}, {}, ready}); }
  void error(std::string_view message) override { add({"error", {}, std::string(message)}); }

  std::vector<Reported> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Waits until a report of this kind has arrived (or the time is up).
  bool wait_for(std::string_view kind, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::ranges::any_of(reports_, [&](const Reported& r) { return r.kind == kind; });
    });
  }

 private:
  void add(Reported report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reported> reports_;
};

// The progress reports among `reports`.
inline std::vector<DownloadProgress> progress_of(const std::vector<Reported>& reports) {
  std::vector<DownloadProgress> out;
  for (const auto& r : reports)
    if (r.kind == "progress") out.push_back(r.progress);
  return out;
}

// The message of the last report when it is an error, else a text that says what it was.
inline std::string last_error(const std::vector<Reported>& reports) {
  if (reports.empty()) return "<no report>";
  if (reports.back().kind != "error") return "<" + reports.back().kind + ">";
  return reports.back().message;
}

inline const UpdateManifest kManifest{"1.4.0", "2026-12-01", {"Schneller", "Neues \"Menü\""}, ""};

inline std::string sha256_of(std::string_view bytes) {
  FileDigester digester(true);
  digester.update(bytes);
  return *digester.finish().sha256;
}

// Names that appeared in `dir` (created or renamed into it) while `run` ran.
template <class Run>
std::vector<std::string> names_appearing(const fs::path& dir, Run run) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  run();
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(fd);
  return names;
}

struct DownloadTest : ::testing::Test {
  testing::TempDir tmp{"download"};
  fs::path dir = tmp.path();
  fs::path verified_download;
  std::shared_ptr<RecordingReport> report = std::make_shared<RecordingReport>();
  UpdateState state;
  DownloadSettings settings;
  LoopbackServer http{Scheme::http};
  LoopbackServer https{Scheme::https};
  std::atomic<int> hits{0};

  void SetUp() override {
    verified_download = dir / "velmora_update";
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

  Status start(const std::string& url) {
    UpdateManifest manifest = kManifest;
    manifest.download_url = url;
    return start(manifest);
  }
  Status start(const UpdateManifest& manifest) {
    EXPECT_TRUE(state.pending.with([&](auto& slot) { slot = manifest; }));
    return start_download(report, state, settings);
  }
  void wait_until_done() { state.download_running->wait(true); }

  // Runs one download to its end, reported to a fresh recorder, and returns every report.
  std::vector<Reported> download(const std::string& url) {
    UpdateManifest manifest = kManifest;
    manifest.download_url = url;
    return download(manifest);
  }
  std::vector<Reported> download(const UpdateManifest& manifest) {
    report = std::make_shared<RecordingReport>();
    EXPECT_TRUE(start(manifest).has_value());
    wait_until_done();
    return report->reports();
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

  // Whether the last report announces kManifest from `url` ready in verified_download, `size` bytes
  // of an announced `total`.
  void expect_ready(const std::vector<Reported>& reports, const std::string& url,
                    std::optional<std::uint64_t> size = std::nullopt,
                    std::optional<std::uint64_t> total = std::nullopt) const {
    ASSERT_FALSE(reports.empty());
    ASSERT_EQ(reports.back().kind, "ready") << reports.back().message;
    const DownloadReady& ready = *reports.back().ready;
    UpdateManifest manifest = kManifest;
    manifest.download_url = url;
    EXPECT_EQ(ready.manifest, manifest);
    EXPECT_EQ(ready.verified_download, verified_download.string());
    EXPECT_EQ(ready.size, size.value_or(ready.size));
    EXPECT_EQ(ready.total, total.value_or(ready.total));
  }
};

}  // namespace velmora::update

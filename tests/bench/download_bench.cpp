// Download throughput and peak memory on loopback (a benchmark, not a test).
//
//   download_bench             serves 16 MiB and 256 MiB files on 127.0.0.1, downloads each with
//                              the update worker in a child process and the 256 MiB file with
//                              `curl -o`, and prints the figures. Both times run from the request
//                              to the last byte: the worker's up to its event with pct 100 (before
//                              the 900 ms pause), curl's as its own time_total.
//   download_bench fetch URL DIR
//                              the child: one download into DIR; prints seconds, bytes and the
//                              process's peak resident memory (VmHWM).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/loopback_server.hpp"
#include "update/download_worker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kRuns = 3;

std::string vm_hwm() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      std::istringstream fields(line.substr(6));
      std::string kib;
      fields >> kib;
      return kib;
    }
  }
  return "?";
}

// Notes when the last byte was reported (the final event with pct 100), so the 900 ms pause
// before "update-ready" stays out of the figure.
class TimingApp final : public host::App {
 public:
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (event == "update-progress" && payload.starts_with(R"({"pct":100,)")) done = Clock::now();
    if (event != "update-progress") last = std::string(event) + " " + payload;
  }
  void post(std::function<void(host::App&)>) override {}  // no UI thread here: dropped
  host::StateStore& state() override { return state_; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  void request_exit(int) override {}

  std::optional<Clock::time_point> done;
  std::string last;

 private:
  std::mutex mutex_;
  host::StateStore state_;
};

int fetch(const std::string& url, const fs::path& dir) {
  auto app = std::make_shared<TimingApp>();
  update::DownloadSettings settings;
  settings.current_exe = [&]() -> Result<fs::path> { return dir / "velmora"; };
  const update::UpdateManifest manifest{"9.9.9", "", {}, url};
  const auto start = Clock::now();
  update::download_worker(app, manifest, settings);
  if (!app->done || !app->last.starts_with("update-ready")) {
    std::fprintf(stderr, "download failed: %s\n", app->last.c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(*app->done - start).count();
  std::printf("%.6f %llu %s\n", seconds,
              static_cast<unsigned long long>(fs::file_size(dir / "velmora_update")),
              vm_hwm().c_str());
  return 0;
}

// Runs a program, returns its standard output (empty on failure) and the wall time.
std::pair<std::string, double> run(const std::vector<std::string>& argv) {
  const fs::path out = fs::temp_directory_path() / fmt::format("velmora-bench-{}.out", ::getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"", seconds};
  return {text.str(), seconds};
}

double mib_per_s(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / kMiB / seconds;
}

int bench(const std::string& self) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmora-bench-{}", ::getpid());
  fs::create_directories(dir);
  testing::LoopbackServer server;
  for (const std::size_t mib : {16u, 256u}) {
    server.server().Get(fmt::format("/{}", mib), [mib](const auto&, httplib::Response& res) {
      testing::set_generated_body(res, mib * kMiB);
    });
  }
  server.start();

  std::printf("download on 127.0.0.1, best of %d runs\n", kRuns);
  std::printf("%-8s %-20s %12s %14s\n", "file", "client", "MiB/s", "peak RSS KiB");
  double worker_256 = 0;
  for (const std::size_t mib : {16u, 256u}) {
    double best = 0;
    std::string peak = "?";
    for (int i = 0; i < kRuns; ++i) {
      const auto [out, wall] = run({self, "fetch", server.url(fmt::format("/{}", mib)), dir});
      double seconds = 0;
      unsigned long long bytes = 0;
      char hwm[32] = {};
      if (std::sscanf(out.c_str(), "%lf %llu %31s", &seconds, &bytes, hwm) != 3 ||
          bytes != mib * kMiB) {
        std::fprintf(stderr, "worker download of %zu MiB failed\n", mib);
        return 1;
      }
      best = std::max(best, mib_per_s(bytes, seconds));
      peak = hwm;
    }
    if (mib == 256) worker_256 = best;
    std::printf("%-8s %-20s %12.1f %14s\n", fmt::format("{} MiB", mib).c_str(), "update worker",
                best, peak.c_str());
  }

  double curl_best = 0;
  for (int i = 0; i < kRuns; ++i) {
    const fs::path target = dir / "curl_copy";
    // curl's own transfer time, so that neither figure includes starting a process.
    const auto [out, wall] =
        run({"curl", "-s", "-o", target.string(), "-w", "%{time_total}", server.url("/256")});
    double seconds = 0;
    if (!fs::exists(target) || fs::file_size(target) != 256 * kMiB ||
        std::sscanf(out.c_str(), "%lf", &seconds) != 1 || seconds <= 0) {
      std::fprintf(stderr, "curl download failed\n");
      return 1;
    }
    curl_best = std::max(curl_best, mib_per_s(256 * kMiB, seconds));
    fs::remove(target);
  }
  std::printf("%-8s %-20s %12.1f %14s\n", "256 MiB", "curl -o", curl_best, "-");
  std::printf("update worker / curl: %.2f\n", worker_256 / curl_best);
  server.stop();
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "fetch") return fetch(argv[2], argv[3]);
  if (argc == 1) {
    auto self = platform::current_exe();
    if (!self) return 1;
    return bench(self->string());
  }
  std::fputs("usage: download_bench\n", stderr);
  return 2;
}

// Download throughput and peak memory on loopback (a benchmark, not a test).
//
//   download_bench             serves 16 MiB and 256 MiB files on 127.0.0.1, downloads each with
//                              the update worker in a child process, the 256 MiB file once more as
//                              a signed release (signature, "sha256" and "size" checked), and
//                              with `curl -o`; then a 64 MiB file sent at 100 MiB/s, as plain and
//                              as signed release; and prints the figures. Both times run from the
//                              request to the last byte: the worker's up to its ready report
//                              (after its checks), curl's as its own time_total. When nginx
//                              is installed, the signed release and curl are timed once more
//                              against nginx on loopback, which sends the file from disk with
//                              sendfile, as the publishing recipe serves releases.
//   download_bench fetch URL DIR [SIGNATURE_FILE PUBLIC_KEY SHA256 SIZE]
//                              the child: one download into DIR, as a signed release when the
//                              four are given; prints seconds, bytes and the process's peak
//                              resident memory (VmHWM).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "update/download/download_worker.hpp"
#include "update/update_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kRuns = 3;
// A fast real link (about 1 Gbit/s): the pace of the second set of figures.
constexpr double kPace = 100;
constexpr std::size_t kPacedMiB = 64;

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

// Notes when the last byte was in (the ready report), and how the download ended.
class TimingReport final : public update::DownloadReport {
 public:
  void progress(const update::DownloadProgress&) override {}
  void ready(const update::DownloadReady&) override {
    done = Clock::now();
    last = "ready";
  }
  void error(std::string_view message) override { last = "error " + std::string(message); }

  std::optional<Clock::time_point> done;
  std::string last;
};

struct Release {
  std::string signature_file, public_key, sha256, size;
};

int fetch(const std::string& url, const fs::path& dir, const std::optional<Release>& release) {
  TimingReport report;
  update::DownloadSettings settings;
  settings.current_exe = [&]() -> Result<fs::path> { return dir / "velmora"; };
  settings.public_keys = {};
  update::UpdateManifest manifest{"9.9.9", "", {}, url};
  if (release) {
    auto signature = platform::read_file(release->signature_file);
    if (!signature) return 1;
    settings.public_keys = {release->public_key};
    manifest.signature = *signature;
    manifest.sha256 = release->sha256;
    manifest.size = std::stoull(release->size);
  }
  // The previous run's file is removed outside the time, as curl's copy is: unlinking 256 MiB
  // from the page cache would otherwise count against this run.
  fs::remove(dir / update::kFiles.verified_download);
  const auto start = Clock::now();
  update::VerifiedSlot verified;
  update::download_worker(report, manifest, settings, verified);
  if (!report.done) {
    std::fprintf(stderr, "download failed: %s\n", report.last.c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(*report.done - start).count();
  std::printf(
      "%.6f %llu %s\n", seconds,
      static_cast<unsigned long long>(fs::file_size(dir / update::kFiles.verified_download)),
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
  std::string text = testing::slurp(out);
  fs::remove(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"", seconds};
  return {std::move(text), seconds};
}

double mib_per_s(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / kMiB / seconds;
}

// Signs a body of 'x' as a release with a fresh key; the arguments that make `fetch` check it.
// The file stays in `dir` as "release-{size}".
std::vector<std::string> signed_release(const fs::path& dir, std::size_t size) {
  const fs::path file = dir / fmt::format("release-{}", size);
  {
    std::ofstream out(file, std::ios::binary);
    const std::string piece(kMiB, 'x');  // what set_generated_body sends
    for (std::size_t i = 0; i < size / kMiB; ++i) out << piece;
  }
  testing::Minisign minisign(dir);
  const auto key = minisign.generate("bench");
  const fs::path signature = dir / fmt::format("release-{}.minisig", size);
  std::ofstream(signature) << minisign.sign(
      key, file, fmt::format("velmora version:9.9.9 file:{}", update::kFiles.executable));
  const auto digests = update::digest_file(file, true);
  if (!digests) return {};
  return {signature.string(), key.public_key, *digests->sha256, std::to_string(digests->size)};
}

// `size` bytes of 'x' sent no faster than `mib_per_s`, like a real link: what a user sees.
void set_paced_body(httplib::Response& res, std::size_t size, double mib_per_s) {
  auto start = std::make_shared<std::optional<Clock::time_point>>();
  res.set_content_provider(
      size, "application/octet-stream",
      [start, mib_per_s](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (!*start) *start = Clock::now();
        const auto due = **start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(offset / kMiB / mib_per_s));
        std::this_thread::sleep_until(due);
        const std::string piece(std::min<std::size_t>(length, 65536), 'x');
        return sink.write(piece.data(), piece.size());
      });
}

// A port on 127.0.0.1 that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Best of kRuns: the update worker fetching `url` as the signed release `release`, and curl.
std::pair<double, double> signed_and_curl(const std::string& self, const std::string& url,
                                          const fs::path& dir,
                                          const std::vector<std::string>& release,
                                          std::size_t bytes) {
  double worker = 0;
  double curl = 0;
  for (int i = 0; i < kRuns; ++i) {
    std::vector<std::string> argv{self, "fetch", url, dir};
    argv.insert(argv.end(), release.begin(), release.end());
    double seconds = 0;
    unsigned long long got = 0;
    char hwm[32] = {};
    if (std::sscanf(run(argv).first.c_str(), "%lf %llu %31s", &seconds, &got, hwm) == 3 &&
        got == bytes)
      worker = std::max(worker, mib_per_s(bytes, seconds));
    const fs::path target = dir / "curl_copy";
    if (std::sscanf(
            run({"curl", "-s", "-o", target.string(), "-w", "%{time_total}", url}).first.c_str(),
            "%lf", &seconds) == 1 &&
        fs::exists(target) && fs::file_size(target) == bytes && seconds > 0)
      curl = std::max(curl, mib_per_s(bytes, seconds));
    fs::remove(target);
  }
  return {worker, curl};
}

// nginx with sendfile costs the machine almost nothing per byte, unlike the test server above,
// which makes every byte it sends and so takes a share of the cores from the client.
void against_nginx(const std::string& self, const fs::path& dir,
                   const std::vector<std::string>& release) {
  const char* nginx = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : nullptr;
  const int port = free_port();
  if (nginx == nullptr || port == 0) {
    std::printf("nginx: not installed, no figures against it\n");
    return;
  }
  const fs::path conf = dir / "nginx.conf";
  std::ofstream(conf) << fmt::format(
      "daemon off; worker_processes 1; pid {0}/nginx.pid; error_log {0}/nginx-error.log;\n"
      "events {{}}\n"
      "http {{ access_log off; sendfile on; tcp_nopush on;\n"
      "  client_body_temp_path {0}; proxy_temp_path {0}; fastcgi_temp_path {0};\n"
      "  uwsgi_temp_path {0}; scgi_temp_path {0};\n"
      "  server {{ listen 127.0.0.1:{1}; root {0}; }} }}\n",
      dir.string(), port);
  const std::string error_log = (dir / "nginx-error.log").string();
  std::vector<char*> args{const_cast<char*>(nginx),
                          const_cast<char*>("-e"),
                          const_cast<char*>(error_log.c_str()),
                          const_cast<char*>("-c"),
                          const_cast<char*>(conf.c_str()),
                          nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, nginx, nullptr, nullptr, args.data(), environ) != 0) {
    std::printf("nginx: could not be started\n");
    return;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/release-{}", port, 256 * kMiB);
  bool up = false;
  for (int i = 0; i < 100 && !up && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    up = !run({"curl", "-sf", "-o", "/dev/null", "-w", "%{http_code}", "-r", "0-0", url})
              .first.empty();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (up) {
    const auto [worker, curl] = signed_and_curl(self, url, dir, release, 256 * kMiB);
    std::printf("nginx (sendfile), 256 MiB: worker, signed %.1f MiB/s, curl -o %.1f MiB/s\n",
                worker, curl);
    std::printf("signed / curl against nginx: %.2f\n", curl > 0 ? worker / curl : 0.0);
  } else {
    std::printf("nginx: did not answer on port %d\n", port);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

int bench(const std::string& self) {
  const testing::TempDir tmp("bench");
  const fs::path& dir = tmp.path();
  const auto release = signed_release(dir, 256 * kMiB);
  const auto paced_release = signed_release(dir, kPacedMiB * kMiB);
  if (release.empty() || paced_release.empty()) return 1;
  testing::LoopbackServer server;
  for (const std::size_t mib : {16u, 256u}) {
    server.server().Get(fmt::format("/{}", mib), [mib](const auto&, httplib::Response& res) {
      testing::set_generated_body(res, mib * kMiB);
    });
  }
  server.server().Get("/paced", [](const auto&, httplib::Response& res) {
    set_paced_body(res, kPacedMiB * kMiB, kPace);
  });
  server.start();

  std::printf("download on 127.0.0.1, best of %d runs\n", kRuns);
  std::printf("%-8s %-20s %12s %14s\n", "file", "client", "MiB/s", "peak RSS KiB");
  double worker_256 = 0;
  double signed_256 = 0;
  double worker_paced = 0;
  double signed_paced = 0;
  const struct {
    std::size_t mib;
    bool signed_release;
    const char* path;
    const char* label;
  } runs[] = {{16, false, "/16", "update worker"},
              {256, false, "/256", "update worker"},
              {256, true, "/256", "worker, signed"},
              {kPacedMiB, false, "/paced", "worker, paced"},
              {kPacedMiB, true, "/paced", "signed, paced"}};
  for (const auto& [mib, is_signed, path, label] : runs) {
    double best = 0;
    std::string peak = "?";
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::string> argv{self, "fetch", server.url(path), dir};
      if (is_signed) {
        const auto& r = mib == 256 ? release : paced_release;
        argv.insert(argv.end(), r.begin(), r.end());
      }
      const auto [out, wall] = run(argv);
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
    if (mib == 256) (is_signed ? signed_256 : worker_256) = best;
    if (mib == kPacedMiB) (is_signed ? signed_paced : worker_paced) = best;
    std::printf("%-8s %-20s %12.1f %14s\n", fmt::format("{} MiB", mib).c_str(), label, best,
                peak.c_str());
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
  std::printf("signed / curl: %.2f\n", signed_256 / curl_best);
  std::printf("signed / unsigned: %.2f on loopback, %.2f at %.0f MiB/s\n", signed_256 / worker_256,
              signed_paced / worker_paced, kPace);
  server.stop();
  against_nginx(self, dir, release);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "fetch") return fetch(argv[2], argv[3], std::nullopt);
  if (argc == 8 && std::string(argv[1]) == "fetch")
    return fetch(argv[2], argv[3], Release{argv[4], argv[5], argv[6], argv[7]});
  if (argc == 1) {
    auto self = platform::current_exe();
    if (!self) return 1;
    return bench(self->string());
  }
  std::fputs("usage: download_bench\n", stderr);
  return 2;
}

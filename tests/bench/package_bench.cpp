// The launcher's side of package updates, timed (a benchmark, not a test; run by
// tests/bench/package_bench.py, which prints the table).
//
//   package_bench rebuild OLD PACKAGE OUT_DIR
//       rebuilds the executable from PACKAGE (a patch against OLD, or with OLD "-" a compressed
//       executable) five times as the update worker does (OLD mapped, zstd's decoder, the
//       digests, a staged file synced); prints the best time in milliseconds and the process's
//       peak resident memory growth over the rebuild in bytes (VmHWM).
//   package_bench fetch DIR URL VERSION SIZE SHA256 SIGNATURE_FILE [PACKAGES_FILE]
//       one update download by the worker with DIR/velmora as the running executable; prints
//       the seconds from its start to its ready report.
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/mapped_file.hpp"
#include "platform/platform.hpp"
#include "update/check/package_reader.hpp"
#include "update/download/download_worker.hpp"
#include "update/download/package_rebuild.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// The process's peak resident memory so far, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

int rebuild(const std::string& old_path, const std::string& package_path,
            const std::filesystem::path& out_dir) {
  const std::uint64_t before = peak_resident();
  double best = std::numeric_limits<double>::max();
  for (int run = 0; run < 5; ++run) {
    const auto started = Clock::now();
    std::optional<platform::MappedFile> old;
    if (old_path != "-") old.emplace(*platform::MappedFile::open(old_path));
    const auto package = platform::MappedFile::open(package_path);
    auto out = update::StagedFile::create(out_dir);
    auto digests = update::DigestPipeline::start(true);
    if (!package || !out || !digests) return 1;
    const auto made =
        update::rebuild_executable(package->bytes(), old ? old->bytes() : std::span<const char>{},
                                   *out, **digests, update::kMaximumDownloadSize);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      return 1;
    }
    (void)(*digests)->finish();
    if (!out->seal()) return 1;
    best =
        std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::printf("%.1f %llu\n", best, static_cast<unsigned long long>(peak_resident() - before));
  return 0;
}

struct TimedReport final : update::DownloadReport {
  void progress(const update::DownloadProgress&) override {}
  void ready(const update::DownloadReady&) override { done = Clock::now(), ok = true; }
  void error(std::string_view message) override {
    done = Clock::now();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
  Clock::time_point done;
  bool ok = false;
};

int fetch(int argc, char** argv) {
  const std::filesystem::path dir = argv[2];
  update::DownloadSettings settings;
  settings.current_exe = [&]() -> Result<std::filesystem::path> { return dir / "velmora"; };
  update::UpdateManifest manifest{argv[4], "", {}, argv[3]};
  manifest.size = std::stoull(argv[5]);
  manifest.sha256 = argv[6];
  manifest.signature = *platform::read_file(argv[7]);
  if (argc == 9)
    manifest.packages =
        update::read_packages(nlohmann::json::parse(*platform::read_file(argv[8]))).packages;
  TimedReport report;
  update::VerifiedSlot verified;
  const auto started = Clock::now();
  update::download_worker(report, manifest, settings, verified);
  if (!report.ok) return 1;
  std::printf("%.3f\n", std::chrono::duration<double>(report.done - started).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "rebuild" && argc == 5) return rebuild(argv[2], argv[3], argv[4]);
  if (mode == "fetch" && (argc == 8 || argc == 9)) return fetch(argc, argv);
  std::fputs(
      "usage: package_bench rebuild OLD PACKAGE OUT_DIR\n"
      "       package_bench fetch DIR URL VERSION SIZE SHA256 SIGNATURE_FILE [PACKAGES_FILE]\n",
      stderr);
  return 2;
}

// Runs one update download as the launcher does (its built-in keys, roots, limits and pauses)
// and prints every event it sends as a JSON line {"event": name, "payload": payload}. DIR/velmora
// stands for the running executable; PACKAGES_FILE, a manifest's "packages" array, offers
// packages to rebuild it from.
//
//   download_probe DIR URL VERSION SIZE SHA256 SIGNATURE_FILE [PACKAGES_FILE]
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "shell/download_events.hpp"
#include "support/fake_host.hpp"
#include "update/check/package_reader.hpp"
#include "update/download/download_worker.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 7 && argc != 8) {
    std::fputs("usage: download_probe DIR URL VERSION SIZE SHA256 SIGNATURE_FILE [PACKAGES_FILE]\n",
               stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto signature = platform::read_file(argv[6]);
  if (!signature) {
    std::fprintf(stderr, "%s\n", signature.error().c_str());
    return 2;
  }
  update::DownloadSettings settings;
  settings.current_exe = [&]() -> Result<std::filesystem::path> { return dir / "velmora"; };
  update::UpdateManifest manifest{argv[3], "", {}, argv[2]};
  manifest.size = std::stoull(argv[4]);
  manifest.sha256 = argv[5];
  manifest.signature = *signature;
  if (argc == 8) {
    const auto packages = platform::read_file(argv[7]);
    if (!packages) {
      std::fprintf(stderr, "%s\n", packages.error().c_str());
      return 2;
    }
    manifest.packages = update::read_packages(nlohmann::json::parse(*packages)).packages;
  }

  auto app = std::make_shared<testing::FakeApp>();
  update::VerifiedSlot verified;
  shell::PageDownloadEvents events(app);
  update::download_worker(events, manifest, settings, verified);
  for (const auto& event : app->events()) {
    const nlohmann::json line{{"event", event.name}, {"payload", event.payload}};
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}

#include "update/download_worker.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <limits>

#include "update/assets_dir.hpp"
#include "update/staged_file.hpp"
#include "update/update_files.hpp"
#include "update/update_urls.hpp"

namespace velmora::update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTooBig = "Download zu groß";

class Worker {
 public:
  Worker(DownloadReport& report, const UpdateManifest& manifest, const DownloadSettings& settings,
         VerifiedSlot& verified)
      : report_(report), manifest_(manifest), settings_(settings), verified_(verified) {}

  void run() {
    // Whatever was verified before is about to be replaced.
    if (auto dropped = verified_.with([](auto& slot) { slot.reset(); }); !dropped)
      return error(dropped.error());

    const auto folder = executable_dir(settings_.current_exe());
    if (!folder) return error(folder.error());
    const std::filesystem::path& dir = *folder;
    const std::filesystem::path tmp_path = dir / kFiles.downloaded;
    (void)platform::remove_file(tmp_path);

    // The path is handed on as text; a path that is not text could not come back through
    // mark_downloaded, so say so before fetching anything.
    const auto tmp_text = platform::path_text(tmp_path);
    if (!tmp_text) {
      return error(
          fmt::format("Temp-Datei: Pfad ist kein gültiger Text: {}", platform::display(tmp_path)));
    }

    net::HttpClient client(settings_.client);
    auto response = request(client);
    if (!response) return;

    const std::uint64_t total = announced_length((*response)->header("Content-Length"));
    if (total > download_size_limit(manifest_)) return error(kTooBig);
    // Written under a private name, and only complete and synced under tmp_path.
    auto staged = StagedFile::create(dir);
    if (!staged) return error(fmt::format("Temp-Datei: {}", staged.error()));
    Output output{std::move(*staged), FileDigester(wants_sha256(manifest_))};

    if (!transfer(**response, output, total)) return;
    const FileDigests digests = output.digests.finish();

    if (digests.size < kMinimumDownloadSize) {
      output.file.discard();
      return error("Download zu klein");
    }
    if (auto committed = output.file.commit(tmp_path); !committed) {
      return error(fmt::format("Schreiben: {}", committed.error()));
    }
    if (auto checked = check_release(manifest_, digests, settings_.public_keys, tmp_path);
        !checked) {
      return discard(tmp_path, checked.error());
    }
    if (auto recorded = verified_.with([&](auto& slot) {
          slot = VerifiedDownload{tmp_path, manifest_, digests};
        });
        !recorded) {
      return discard(tmp_path, recorded.error());
    }

    ready(DownloadReady{*tmp_text, manifest_, digests.size, total});
  }

 private:
  // The file being received and the digests of what has gone into it.
  struct Output {
    StagedFile file;
    FileDigester digests;
  };

  // The first candidate that answers with status 200, or nothing after the error report. Any other
  // answer below 400 (no content, a part, a redirect without a target) is not the file.
  std::optional<std::unique_ptr<net::Response>> request(net::HttpClient& client) {
    std::string last_error;
    for (const auto& url : request_candidates(download_url(manifest_))) {
      auto response = client.get(url);
      if (!response) {
        last_error = response.error().message;
      } else if (const int status = (*response)->status(); status != 200) {
        last_error = fmt::format("{}: unerwarteter Status {}", (*response)->final_url(), status);
      } else {
        return std::move(*response);
      }
    }
    error(fmt::format("Download: {}", last_error));
    return std::nullopt;
  }

  Status write_piece(Output& output, std::string_view piece) {
    if (auto written = output.file.write_all(piece); !written) return written;
    output.digests.update(piece);
    return {};
  }

  // Streams the body into the staged file; false after the error report (the file is then gone).
  bool transfer(net::Response& response, Output& output, std::uint64_t total) {
    const std::uint64_t limit = download_size_limit(manifest_);
    std::vector<char> buffer(kDownloadBufferSize, 0);
    std::uint64_t loaded = 0;
    std::uint8_t last_pct = 0;
    auto last_event = Clock::now();
    for (;;) {
      auto read = response.read(buffer);
      if (!read) {
        error(fmt::format("Lesen: {}", read.error()));
        output.file.discard();
        return false;
      }
      if (*read == 0) return true;
      // An endless body stops here, before it fills the disk.
      if (*read > limit - loaded) {
        output.file.discard();
        error(kTooBig);
        return false;
      }
      if (auto written = write_piece(output, std::string_view(buffer.data(), *read)); !written) {
        error(fmt::format("Schreiben: {}", written.error()));
        output.file.discard();
        return false;
      }
      loaded += *read;
      const std::uint8_t pct = progress_percent(loaded, total, last_pct);
      const auto now = Clock::now();
      const auto elapsed = now > last_event ? now - last_event : Clock::duration::zero();
      if (elapsed >= kProgressInterval || pct != last_pct) {
        // Taken before the report: time the listener spends on it counts towards the interval.
        last_event = Clock::now();
        progress(DownloadProgress{pct, loaded, total});
        last_pct = pct;
      }
    }
  }

  // A received file that may not be installed: gone before the listener hears why.
  void discard(const std::filesystem::path& path, std::string_view message) {
    (void)platform::remove_file(path);
    error(message);
  }

  // A report that fails never stops the download.
  void progress(const DownloadProgress& progress) {
    try {
      report_.progress(progress);
    } catch (...) {
    }
  }
  void ready(const DownloadReady& ready) {
    try {
      report_.ready(ready);
    } catch (...) {
    }
  }
  void error(std::string_view message) {
    try {
      report_.error(message);
    } catch (...) {
    }
  }

  DownloadReport& report_;
  const UpdateManifest& manifest_;
  const DownloadSettings& settings_;
  VerifiedSlot& verified_;
};

}  // namespace

net::ClientOptions download_client_options() {
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(8);
  options.read_timeout = std::chrono::seconds(120);
  options.max_redirects = 5;
  options.receive_buffer = kDownloadBufferSize;
  return options;
}

std::uint64_t download_size_limit(const UpdateManifest& manifest) {
  return std::min(kMaximumDownloadSize, manifest.size.value_or(kMaximumDownloadSize));
}

std::uint64_t announced_length(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view digits = *header;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::uint8_t progress_percent(std::uint64_t loaded, std::uint64_t total, std::uint8_t last_sent) {
  if (total == 0) return static_cast<std::uint8_t>(std::min<std::uint8_t>(last_sent, 88) + 2);
  if (loaded >= total) return 100;
  // loaded < total, so the percentage is below 100; the long double branch only guards the
  // product against overflow for lengths no real file has.
  if (loaded <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return static_cast<std::uint8_t>(loaded * 100 / total);
  }
  return static_cast<std::uint8_t>(static_cast<long double>(loaded) * 100 / total);
}

void download_worker(DownloadReport& report, const UpdateManifest& manifest,
                     const DownloadSettings& settings, VerifiedSlot& verified) {
  // Nothing leaves the thread; the listener still learns that the download ended.
  std::string failure;
  try {
    Worker(report, manifest, settings, verified).run();
    return;
  } catch (const std::exception& e) {
    failure = fmt::format("Download: {}", e.what());
  } catch (...) {
    failure = "Download: unbekannter Fehler";
  }
  try {
    report.error(failure);
  } catch (...) {
  }
}

}  // namespace velmora::update

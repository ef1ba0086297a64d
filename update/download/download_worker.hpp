#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "update/download/download_report.hpp"
#include "update/launcher_exe.hpp"
#include "update/trust/release_verify.hpp"
#include "update/update_manifest.hpp"
#include "update/update_state.hpp"
#include "update/version_info.hpp"

namespace velmora::update {

// The download's HTTP settings: 8 s to connect, 120 s without a byte fails a read, under
// 1 KiB/s over 30 s fails the transfer, at most five redirects, 32768-byte receive buffer.
net::ClientOptions download_client_options();

// What the worker takes from the system; tests set short time-outs and pauses, their own CA, a
// temporary directory in place of the running executable and their own release keys.
struct DownloadSettings {
  net::ClientOptions client = download_client_options();
  std::function<Result<std::filesystem::path>()> current_exe = launcher_exe;
  PublicKeys public_keys = built_in_public_keys();
  // The version a patch must be made from to be used.
  std::string running_version{LOCAL_VERSION};
  // The whole download, resumptions included, may take `overall_base` plus the time the
  // manifest's "size" (without one, the largest download allowed) needs at `overall_rate` bytes
  // per second; a server that keeps just above the minimum rate cannot hold the update screen
  // for days, and one that announces a larger file gets no more time for it.
  std::chrono::milliseconds overall_base{std::chrono::minutes(5)};
  std::uint64_t overall_rate = 16 * 1024;
  // The pauses before each resumption of a broken transfer; their number is the most
  // resumptions of one download.
  std::vector<std::chrono::milliseconds> resume_pauses{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
  // Where the download notes its proxy and a server's request to wait; unset, nowhere.
  std::function<void(std::string_view)> log;
};

inline constexpr std::size_t kDownloadBufferSize = 32768;
inline constexpr net::MinimumRate kDownloadMinimumRate{1024, std::chrono::seconds(30)};
inline constexpr std::uint64_t kMinimumDownloadSize = 1024;
inline constexpr std::uint64_t kMaximumDownloadSize = 512ull * 1024 * 1024;
// At most one progress report per interval, besides one per whole percent.
inline constexpr std::chrono::milliseconds kProgressInterval{40};

// Fetches the executable by the first of package_choices that works, with the running
// executable mapped and hashed when a patch for its version is listed. Each way streams what it
// fetches (the executable, or a package) into a private file beside the running one, bounded and
// checked by what the manifest says of it, resuming as below; a package is then rebuilt into a
// second private file. The executable must come with status 200 and pass check_release (digests
// taken on a thread of their own while it streams); only then does it get its public name, is
// recorded in `verified` and reported ready. A way that fails is logged and the next one tried;
// the listener hears progress over all of them and only the last way's error. A transfer that
// breaks off resumes with a range request guarded by the first answer's validator, and so does
// one whose server stalls before the first byte; an answer that is not the rest of the same file
// starts the file over, within the same resumptions. Any earlier record is dropped first.
// Never throws.
void download_worker(DownloadReport& report, const UpdateManifest& manifest,
                     const DownloadSettings& settings, VerifiedSlot& verified);

// The most bytes a download may have: 512 MiB, or the manifest's "size" when smaller.
std::uint64_t download_size_limit(const UpdateManifest& manifest);

// "Content-Length" as an unsigned 64-bit decimal with an optional "+"; 0 when missing or invalid.
std::uint64_t announced_length(const std::optional<std::string>& header);
// The overall limit of a download of what `manifest` describes: its size bounds it, or the
// largest download allowed (download_size_limit) when it names none.
std::chrono::milliseconds overall_limit(const DownloadSettings& settings,
                                        const UpdateManifest& manifest);
// Texts of the ends the limits put to a download.
std::string too_slow_text(const net::MinimumRate& rate);
std::string silent_text(std::chrono::milliseconds read_timeout);
std::string too_long_text(std::chrono::milliseconds limit);

// Percentage of a chunk: against the announced length, or +2 up to 90 when none is announced.
std::uint8_t progress_percent(std::uint64_t loaded, std::uint64_t total, std::uint8_t last_sent);

}  // namespace velmora::update

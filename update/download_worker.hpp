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
#include "update/download_report.hpp"
#include "update/release_verify.hpp"
#include "update/update_manifest.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// The download's HTTP settings: 8 s to connect, 120 s without a byte fails a read, at most five
// redirects, the body read through one 32768-byte buffer.
net::ClientOptions download_client_options();

// What the worker takes from the system; tests set a short read time-out, their own CA, a
// temporary directory in place of the running executable and their own release keys.
struct DownloadSettings {
  net::ClientOptions client = download_client_options();
  std::function<Result<std::filesystem::path>()> current_exe = platform::current_exe;
  PublicKeys public_keys = built_in_public_keys();
};

inline constexpr std::size_t kDownloadBufferSize = 32768;
inline constexpr std::uint64_t kMinimumDownloadSize = 1024;
inline constexpr std::uint64_t kMaximumDownloadSize = 512ull * 1024 * 1024;
// At most one progress report per interval, besides one per whole percent.
inline constexpr std::chrono::milliseconds kProgressInterval{40};

// Streams the manifest's executable into the file beside the running one and reports its
// progress, then exactly one ready or error. The file must end with status 200 and pass
// check_release (digests taken while it streams); only then is it recorded in `verified` and
// reported ready. Any earlier record is dropped first. Never throws.
void download_worker(DownloadReport& report, const UpdateManifest& manifest,
                     const DownloadSettings& settings, VerifiedSlot& verified);

// The most bytes a download may have: 512 MiB, or the manifest's "size" when smaller.
std::uint64_t download_size_limit(const UpdateManifest& manifest);

// "Content-Length" as an unsigned 64-bit decimal with an optional "+"; 0 when missing or invalid.
std::uint64_t announced_length(const std::optional<std::string>& header);
// Percentage of a chunk: against the announced length, or +2 up to 90 when none is announced.
std::uint8_t progress_percent(std::uint64_t loaded, std::uint64_t total, std::uint8_t last_sent);

}  // namespace velmora::update

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/trust/minisign.hpp"

namespace velmora::update {

// What is known of a file's bytes: their number, their BLAKE2b-512 digest (minisign's prehash)
// and, when asked for, their SHA-256 in lower-case hex.
struct FileDigests {
  std::uint64_t size = 0;
  minisign::PrehashDigest blake2b{};
  std::optional<std::string> sha256;

  bool operator==(const FileDigests&) const = default;
};

// Takes the digests while the bytes stream past, without keeping them. The hashes come from the
// fastest library the build already links: OpenSSL's libcrypto on Linux (it uses the processor's
// SHA instructions), libsodium on Windows, where OpenSSL is not part of the build. Running out of
// memory while setting up throws std::bad_alloc, as any allocation would.
class FileDigester {
 public:
  explicit FileDigester(bool with_sha256);
  FileDigester(FileDigester&&) noexcept;
  FileDigester& operator=(FileDigester&&) noexcept;
  ~FileDigester();

  // The digests are independent of each other: each lane may be fed from a thread of its own, as
  // long as every lane sees all the bytes in order and finish() comes after the last update.
  enum class Lane { blake2b_and_size, sha256 };
  // Whether both digests together take about as long as receiving the bytes or less, so that one
  // thread can keep up with a receiver for both. False where SHA-256 alone is slower than that.
  static bool hashes_keep_pace();
  void update(Lane lane, std::string_view bytes);
  void update(std::string_view bytes);
  FileDigests finish();

 private:
  struct Hashes;
  std::uint64_t size_ = 0;
  std::unique_ptr<Hashes> hashes_;
};

// Bytes as lower-case hex, two digits each.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace velmora::update

/*
 * Computes the size, the BLAKE2b digest and, when asked for, the SHA-256 of a byte stream. The
 * constructor prepares the states, update feeds one lane at a time, and finish closes the states,
 * so it is called once and last.
 */
#include <sodium.h>

#include <array>

#include "update/trust/file_digester.hpp"

// The digests through libsodium, for builds without OpenSSL.
namespace velmora::update {

struct FileDigester::Hashes {
  minisign::Prehash blake2b;
  std::optional<crypto_hash_sha256_state> sha256;
};

// libsodium's portable SHA-256 runs at about 300 MB/s, slower than receiving on loopback.
bool FileDigester::hashes_keep_pace() {
  return false;
}

FileDigester::FileDigester(bool with_sha256) : hashes_(std::make_unique<Hashes>()) {
  if (with_sha256) {
    // Whether this optional is filled is the record of with_sha256; update and finish go by it.
    hashes_->sha256.emplace();
    crypto_hash_sha256_init(&*hashes_->sha256);
  }
}

FileDigester::FileDigester(FileDigester&&) noexcept = default;
FileDigester& FileDigester::operator=(FileDigester&&) noexcept = default;
FileDigester::~FileDigester() = default;

void FileDigester::update(Lane lane, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (lane == Lane::blake2b_and_size) {
    // Only this lane touches size_, so two lanes on two threads share no data and need no lock.
    size_ += bytes.size();
    hashes_->blake2b.update({data, bytes.size()});
  } else if (hashes_->sha256) {
    crypto_hash_sha256_update(&*hashes_->sha256, data, bytes.size());
  }
}

FileDigests FileDigester::finish() {
  FileDigests digests;
  digests.size = size_;
  digests.blake2b = hashes_->blake2b.finish();
  if (hashes_->sha256) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> sha{};
    crypto_hash_sha256_final(&*hashes_->sha256, sha.data());
    digests.sha256 = lower_hex(sha);
  }
  return digests;
}

}  // namespace velmora::update

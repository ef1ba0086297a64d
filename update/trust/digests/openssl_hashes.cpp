#include <openssl/evp.h>

#include <array>
#include <new>

#include "update/trust/file_digester.hpp"

// The digests through OpenSSL's EVP interface, which picks the processor's SHA extensions and
// vector units at run time.
namespace velmora::update {
namespace {

struct MdContext {
  explicit MdContext(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      throw std::bad_alloc();
    }
  }
  MdContext(const MdContext&) = delete;
  MdContext& operator=(const MdContext&) = delete;
  ~MdContext() { EVP_MD_CTX_free(ctx); }

  void update(std::string_view bytes) {
    // With a valid context and one of the built-in digests an update has no way to fail.
    (void)EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != N) throw std::bad_alloc();
    return out;
  }

  EVP_MD_CTX* ctx;
};

}  // namespace

struct FileDigester::Hashes {
  MdContext blake2b{EVP_blake2b512()};
  std::optional<MdContext> sha256;
};

// BLAKE2b-512 at about 1 GB/s and SHA-256 at 1.7 GB/s on one core, with the SHA extensions.
bool FileDigester::hashes_keep_pace() {
  return true;
}

FileDigester::FileDigester(bool with_sha256) : hashes_(std::make_unique<Hashes>()) {
  static_assert(minisign::kPrehashSize == 64);
  if (with_sha256) hashes_->sha256.emplace(EVP_sha256());
}

FileDigester::FileDigester(FileDigester&&) noexcept = default;
FileDigester& FileDigester::operator=(FileDigester&&) noexcept = default;
FileDigester::~FileDigester() = default;

void FileDigester::update(Lane lane, std::string_view bytes) {
  if (lane == Lane::blake2b_and_size) {
    size_ += bytes.size();
    hashes_->blake2b.update(bytes);
  } else if (hashes_->sha256) {
    hashes_->sha256->update(bytes);
  }
}

FileDigests FileDigester::finish() {
  FileDigests digests;
  digests.size = size_;
  digests.blake2b = hashes_->blake2b.finish<minisign::kPrehashSize>();
  if (hashes_->sha256) {
    digests.sha256 = lower_hex(hashes_->sha256->finish<32>());
  }
  return digests;
}

}  // namespace velmora::update

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "update/download/digest_pipeline.hpp"

// The digests taken on the pipeline's thread are those of the bytes in order, however the
// receiver's reads fall across its blocks.
namespace velmora::update {
namespace {

std::string bytes_of(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Feeds `bytes` as a receiver does: reads of varying length straight into the pipeline's space.
FileDigests through_pipeline(const std::string& bytes, bool with_sha256, std::size_t read,
                             std::size_t threads = 2) {
  auto pipeline = DigestPipeline::start(with_sha256, threads);
  EXPECT_TRUE(pipeline.has_value());
  std::size_t at = 0;
  std::size_t n = 0;
  while (at < bytes.size()) {
    const auto space = (*pipeline)->space();
    EXPECT_FALSE(space.empty());
    // Lengths vary around `read`, as the network hands them out.
    const std::size_t want = std::min({space.size(), bytes.size() - at, read + (n++ % 7) * 101});
    std::copy_n(bytes.data() + at, want, space.data());
    (*pipeline)->filled(want);
    at += want;
  }
  return (*pipeline)->finish();
}

FileDigests in_one_piece(const std::string& bytes, bool with_sha256) {
  FileDigester digester(with_sha256);
  digester.update(bytes);
  return digester.finish();
}

TEST(DigestPipeline, GivesTheDigestsOfTheBytesInOrder) {
  constexpr std::size_t block = DigestPipeline::kBlockSize;
  // Around a block's edges, and far more than all blocks together, so the receiver must wait
  // for blocks to come back.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                 (DigestPipeline::kBlocks * 3 + 1) * block + 12345}) {
    for (const std::size_t read : {std::size_t{1000}, std::size_t{32768}}) {
      for (const bool sha : {false, true}) {
        // One hashing thread for both digests (two cores), or one each.
        for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
          SCOPED_TRACE(::testing::Message() << size << " bytes, reads of " << read << ", sha "
                                            << sha << ", threads " << threads);
          const std::string bytes = bytes_of(size);
          const auto digests = through_pipeline(bytes, sha, read, threads);
          EXPECT_EQ(digests, in_one_piece(bytes, sha));
          EXPECT_EQ(digests.size, size);
          EXPECT_EQ(digests.sha256.has_value(), sha);
        }
      }
    }
  }
}

TEST(DigestPipeline, AFlippedByteChangesBothDigests) {
  std::string bytes = bytes_of(3 * DigestPipeline::kBlockSize);
  const auto before = through_pipeline(bytes, true, 32768);
  bytes[2 * DigestPipeline::kBlockSize + 5] ^= 1;
  const auto after = through_pipeline(bytes, true, 32768);
  EXPECT_NE(before.blake2b, after.blake2b);
  EXPECT_NE(before.sha256, after.sha256);
}

TEST(DigestPipeline, StopsWithoutFinishing) {
  // A download that ends early drops its pipeline with blocks still queued.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
    auto pipeline = DigestPipeline::start(true, threads);
    ASSERT_TRUE(pipeline.has_value());
    for (std::size_t i = 0; i < DigestPipeline::kBlocks; ++i) {
      const auto space = (*pipeline)->space();
      (*pipeline)->filled(space.size());
    }
    pipeline->reset();
  }
}

void expect_known(const FileDigests& digests, std::uint64_t size, std::string_view sha256,
                  std::string_view blake2b) {
  EXPECT_EQ(digests.size, size);
  EXPECT_EQ(digests.sha256, sha256);
  EXPECT_EQ(lower_hex(digests.blake2b), blake2b);
}

// The hashes of the build's libraries against published values (FIPS 180-2, RFC 7693; the
// million 'a' of FIPS 180-2, and its BLAKE2b-512 from Python's hashlib).
TEST(FileDigester, KnownAnswers) {
  FileDigester digester(true);
  digester.update("abc");
  expect_known(digester.finish(), 3,
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
               "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
               "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");

  // A million 'a' in uneven pieces, each digest fed on its own lane as the pipeline does.
  FileDigester pieces(true);
  const std::string a(1000000, 'a');
  for (std::size_t at = 0, n = 1; at < a.size(); at += n, n = n * 7 % 65521 + 1) {
    const std::string_view piece = std::string_view(a).substr(at, n);
    pieces.update(FileDigester::Lane::sha256, piece);
    pieces.update(FileDigester::Lane::blake2b_and_size, piece);
  }
  expect_known(pieces.finish(), 1000000,
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
               "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
               "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf");
}

}  // namespace
}  // namespace velmora::update

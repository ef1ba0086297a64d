#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/result.hpp"
#include "update/file_digester.hpp"

namespace velmora::update {

// Takes a download's digests on a thread of its own, so that hashing does not slow down the
// receiving thread. The receiver reads straight into a block of the pipeline and hands the block
// over once full; the hashing thread gives it back once hashed. There are only kBlocks blocks:
// when hashing falls behind, the receiver waits for a free one, so memory stays flat however
// large the file is.
class DigestPipeline {
 public:
  static constexpr std::size_t kBlockSize = 128 * 1024;
  static constexpr std::size_t kBlocks = 4;

  // Starts the hashing thread "velmora-digest"; fails with the system's text when it cannot.
  static Result<std::unique_ptr<DigestPipeline>> start(bool with_sha256);
  // Stops the thread; digests not yet finished are dropped.
  ~DigestPipeline();
  DigestPipeline(const DigestPipeline&) = delete;
  DigestPipeline& operator=(const DigestPipeline&) = delete;

  // The free part of the block being filled (never empty); waits while every block is hashed.
  std::span<char> space();
  // The first `count` bytes of space() now hold data, in file order.
  void filled(std::size_t count);
  // Hands over what is left and waits for the digests of everything filled.
  FileDigests finish();

 private:
  explicit DigestPipeline(bool with_sha256);
  void hash_blocks();
  void hand_over(std::size_t block, std::size_t used);
  char* block_data(std::size_t block) { return storage_.data() + block * kBlockSize; }

  FileDigester digester_;  // used by the hashing thread only, until finish() has joined it
  std::vector<char> storage_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;                            // blocks the receiver may fill
  std::deque<std::pair<std::size_t, std::size_t>> queued_;  // (block, bytes) to be hashed
  bool closing_ = false;

  std::optional<std::size_t> current_;  // receiver's block and how much of it is filled
  std::size_t used_ = 0;
  std::thread thread_;
};

}  // namespace velmora::update

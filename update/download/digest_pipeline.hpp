#pragma once

#include <array>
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
#include "update/trust/file_digester.hpp"

namespace velmora::update {

// Takes a download's digests off the receiving thread, since BLAKE2b-512 and SHA-256 on the
// receiver's core are slower than a fast link. Each digest has a thread of its own, except on a
// machine with two cores or fewer where the hashes keep pace: there one thread takes both. The
// receiver reads straight into a block of the pipeline and hands the block over once full; the
// block is free again once every hashing thread is done with it. There are only kBlocks blocks:
// when hashing falls behind, the receiver waits for a free one, so memory stays flat however large
// the file is.
class DigestPipeline {
 public:
  static constexpr std::size_t kBlockSize = 128 * 1024;
  static constexpr std::size_t kBlocks = 4;

  // How many hashing threads pay off on this machine: 2, or 1 on two cores or fewer when the
  // build's hashes keep pace with receiving.
  static std::size_t threads_for_this_machine();
  // Starts up to `threads` hashing threads "velmora-digest" (never more than there are
  // digests); fails with the system's text when it cannot.
  static Result<std::unique_ptr<DigestPipeline>> start(
      bool with_sha256, std::size_t threads = threads_for_this_machine());
  // Stops the threads; digests not yet finished are dropped.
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
  DigestPipeline(bool with_sha256, std::size_t workers);
  using Lane = FileDigester::Lane;
  struct Queued {
    std::size_t block;
    std::size_t used;
  };
  void hash_blocks(std::size_t worker);
  void hand_over(std::size_t block, std::size_t used);
  void stop_threads();
  char* block_data(std::size_t block) { return storage_.data() + block * kBlockSize; }

  FileDigester digester_;  // each lane used by its thread only, until the threads are joined
  std::vector<char> storage_;
  std::size_t lanes_;
  std::size_t workers_;  // hashing threads; lane L belongs to thread L % workers_

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;              // blocks the receiver may fill
  std::array<std::deque<Queued>, 2> queued_;  // per thread, blocks still to be hashed, in order
  std::array<std::size_t, kBlocks> pending_threads_{};  // per block, threads not done with it
  bool closing_ = false;

  std::optional<std::size_t> current_;  // receiver's block and how much of it is filled
  std::size_t used_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::update

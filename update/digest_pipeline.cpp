#include "update/digest_pipeline.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

namespace velmora::update {

Result<std::unique_ptr<DigestPipeline>> DigestPipeline::start(bool with_sha256) {
  std::unique_ptr<DigestPipeline> pipeline(new DigestPipeline(with_sha256));
  try {
    for (std::size_t lane = 0; lane < pipeline->lanes_; ++lane) {
      pipeline->threads_.emplace_back(
          [p = pipeline.get(), lane] { p->hash_blocks(static_cast<Lane>(lane)); });
    }
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
  return pipeline;
}

DigestPipeline::DigestPipeline(bool with_sha256)
    : digester_(with_sha256), storage_(kBlocks * kBlockSize), lanes_(with_sha256 ? 2 : 1) {
  for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(i);
}

DigestPipeline::~DigestPipeline() {
  {
    std::lock_guard lock(mutex_);
    // An abandoned pipeline drops its waiting blocks instead of hashing them; after finish() the
    // queues are already empty.
    for (auto& queue : queued_) queue.clear();
  }
  stop_threads();
}

void DigestPipeline::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

std::span<char> DigestPipeline::space() {
  if (!current_) {
    std::unique_lock lock(mutex_);
    // With every block in use the caller waits here, which bounds the memory when hashing is
    // slower than receiving.
    changed_.wait(lock, [&] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    used_ = 0;
  }
  return {block_data(*current_) + used_, kBlockSize - used_};
}

void DigestPipeline::filled(std::size_t count) {
  used_ += count;
  // A partly filled block stays current, and the next space() continues behind its used bytes.
  if (used_ == kBlockSize) hand_over(*std::exchange(current_, std::nullopt), used_);
}

void DigestPipeline::hand_over(std::size_t block, std::size_t used) {
  {
    std::lock_guard lock(mutex_);
    pending_lanes_[block] = lanes_;
    for (std::size_t lane = 0; lane < lanes_; ++lane) queued_[lane].push_back({block, used});
  }
  changed_.notify_all();
}

FileDigests DigestPipeline::finish() {
  // The last block is usually not full; an untouched one is passed on with length 0 and adds
  // nothing.
  if (current_) hand_over(*std::exchange(current_, std::nullopt), used_);
  stop_threads();
  return digester_.finish();
}

void DigestPipeline::hash_blocks(Lane lane) {
  platform::name_current_thread("velmora-digest");
  auto& queue = queued_[static_cast<std::size_t>(lane)];
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue.empty(); });
    if (queue.empty()) return;
    const Queued next = queue.front();
    queue.pop_front();
    lock.unlock();
    digester_.update(lane, std::string_view(block_data(next.block), next.used));
    lock.lock();
    if (--pending_lanes_[next.block] == 0) {
      free_.push_back(next.block);
      changed_.notify_all();
    }
  }
}

}  // namespace velmora::update

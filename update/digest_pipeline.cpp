#include "update/digest_pipeline.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

namespace velmora::update {

Result<std::unique_ptr<DigestPipeline>> DigestPipeline::start(bool with_sha256) {
  std::unique_ptr<DigestPipeline> pipeline(new DigestPipeline(with_sha256));
  try {
    pipeline->thread_ = std::thread([p = pipeline.get()] { p->hash_blocks(); });
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
  return pipeline;
}

DigestPipeline::DigestPipeline(bool with_sha256)
    : digester_(with_sha256), storage_(kBlocks * kBlockSize) {
  for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(i);
}

DigestPipeline::~DigestPipeline() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::span<char> DigestPipeline::space() {
  if (!current_) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    used_ = 0;
  }
  return {block_data(*current_) + used_, kBlockSize - used_};
}

void DigestPipeline::filled(std::size_t count) {
  used_ += count;
  if (used_ == kBlockSize) hand_over(*std::exchange(current_, std::nullopt), used_);
}

void DigestPipeline::hand_over(std::size_t block, std::size_t used) {
  {
    std::lock_guard lock(mutex_);
    queued_.emplace_back(block, used);
  }
  changed_.notify_all();
}

FileDigests DigestPipeline::finish() {
  if (current_) hand_over(*std::exchange(current_, std::nullopt), used_);
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return digester_.finish();
}

void DigestPipeline::hash_blocks() {
  platform::name_current_thread("velmora-digest");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;
    const auto [block, used] = queued_.front();
    queued_.pop_front();
    lock.unlock();
    digester_.update(std::string_view(block_data(block), used));
    lock.lock();
    free_.push_back(block);
    changed_.notify_all();
  }
}

}  // namespace velmora::update

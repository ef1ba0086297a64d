#include "update/download/digest_pipeline.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

namespace velmora::update {

std::size_t DigestPipeline::threads_for_this_machine() {
  // The receiver keeps one core busy. When the hashes are fast, a third busy thread on two cores
  // only takes turns with the other two: one thread taking both digests was about a tenth faster
  // there. Slow hashes need a thread each whatever the cores.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 2 || !FileDigester::hashes_keep_pace() ? 2 : 1;
}

Result<std::unique_ptr<DigestPipeline>> DigestPipeline::start(bool with_sha256,
                                                              std::size_t threads) {
  std::unique_ptr<DigestPipeline> pipeline(
      new DigestPipeline(with_sha256, std::clamp<std::size_t>(threads, 1, with_sha256 ? 2 : 1)));
  try {
    for (std::size_t worker = 0; worker < pipeline->workers_; ++worker) {
      pipeline->threads_.emplace_back([p = pipeline.get(), worker] { p->hash_blocks(worker); });
    }
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
  return pipeline;
}

DigestPipeline::DigestPipeline(bool with_sha256, std::size_t workers)
    : digester_(with_sha256),
      storage_(kBlocks * kBlockSize),
      lanes_(with_sha256 ? 2 : 1),
      workers_(workers) {
  for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(i);
}

DigestPipeline::~DigestPipeline() {
  {
    std::lock_guard lock(mutex_);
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
    pending_threads_[block] = workers_;
    for (std::size_t w = 0; w < workers_; ++w) queued_[w].push_back({block, used});
  }
  changed_.notify_all();
}

FileDigests DigestPipeline::finish() {
  if (current_) hand_over(*std::exchange(current_, std::nullopt), used_);
  stop_threads();
  return digester_.finish();
}

void DigestPipeline::hash_blocks(std::size_t worker) {
  platform::name_current_thread("velmora-digest");
  auto& queue = queued_[worker];
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue.empty(); });
    if (queue.empty()) return;
    const Queued next = queue.front();
    queue.pop_front();
    lock.unlock();
    // Each lane belongs to one thread; a single thread takes them all.
    for (std::size_t lane = worker; lane < lanes_; lane += workers_)
      digester_.update(static_cast<Lane>(lane), {block_data(next.block), next.used});
    lock.lock();
    if (--pending_threads_[next.block] == 0) {
      free_.push_back(next.block);
      changed_.notify_all();
    }
  }
}

}  // namespace velmora::update

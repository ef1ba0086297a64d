#include "update/download/download.hpp"

#include <system_error>
#include <thread>

#include "update/download/download_texts.hpp"
#include "update/update_log.hpp"

namespace velmora::update {
namespace {

// Clears the "download running" mark when the worker is done with the file, however it ends.
struct RunningMark {
  explicit RunningMark(std::shared_ptr<std::atomic<bool>> mark) : running(std::move(mark)) {}
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark() {
    running->store(false);
    running->notify_all();
  }

  std::shared_ptr<std::atomic<bool>> running;
};

}  // namespace

Status start_download(std::shared_ptr<DownloadReport> report, UpdateState& state) {
  DownloadSettings settings;
  settings.log = update_log;
  return start_download(std::move(report), state, std::move(settings));
}

Status start_download(std::shared_ptr<DownloadReport> report, UpdateState& state,
                      DownloadSettings settings) {
  auto pending = state.pending.copy();
  if (!pending) return fail(pending.error());
  if (!pending->has_value()) return fail(std::string(download_text::kNothingPending));

  // Two workers would write the same file; the running one goes on and reports for both calls.
  auto running = state.download_running;
  if (running->exchange(true)) return {};

  try {
    std::thread worker([report = std::move(report), manifest = std::move(**pending),
                        settings = std::move(settings), running,
                        verified = state.verified]() mutable {
      RunningMark mark{std::move(running)};
      platform::name_current_thread("velmora-update");
      download_worker(*report, manifest, settings, *verified);
    });
    worker.detach();
  } catch (const std::system_error& e) {
    running->store(false);
    return fail(platform::os_error_text(e.code().value()));
  }
  return {};
}

}  // namespace velmora::update

/*
 * Turns each download report into a JSON event for the page, sleeping on the calling thread where
 * the page needs time to show it.
 */
#include "shell/download_events.hpp"

#include <thread>

#include "shell/page_json.hpp"

namespace velmora::shell {
namespace {

// One lost event never costs the others, nor the download.
void send(host::App& app, std::string_view event, std::string payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
  }
}

}  // namespace

void PageDownloadEvents::progress(const update::DownloadProgress& progress) {
  send(*app_, kProgressEvent, progress_payload(progress));
  // A total of 0 means no size was announced, so there is no pause; exactly 8000000 bytes is not
  // slowed either.
  if (progress.total > 0 && progress.total < kSmallFileLimit)
    std::this_thread::sleep_for(kSmallFilePause);
}

void PageDownloadEvents::ready(const update::DownloadReady& ready) {
  // With no announced total and 5000 bytes received, the final event carries 100, 5000 and 5000.
  const std::uint64_t total = ready.total != 0 ? ready.total : ready.size;
  send(*app_, kProgressEvent, progress_payload({100, ready.size, total}));
  std::this_thread::sleep_for(kReadyPause);
  send(*app_, kReadyEvent, ready_payload(ready));
}

void PageDownloadEvents::error(std::string_view message) {
  send(*app_, kErrorEvent, error_payload(message));
}

}  // namespace velmora::shell

#pragma once

#include <chrono>
#include <cstdint>

#include "host/host.hpp"
#include "update/download/download_report.hpp"

// The download as the page sees it: each report becomes one of the page's events, paced so that
// the update screen's segment bar can be watched.
namespace velmora::shell {

// After each progress event of a file below kSmallFileLimit bytes the download waits
// kSmallFilePause. Such a file arrives in a blink on a good line, and the bar would jump from
// empty to full; with one event per whole percent the fill then takes at least about 1.8 s.
// Larger files take long enough by themselves and are never slowed down.
inline constexpr std::uint64_t kSmallFileLimit = 8000000;
inline constexpr std::chrono::milliseconds kSmallFilePause{18};
// The full bar stays on screen this long before the release notes replace it.
inline constexpr std::chrono::milliseconds kReadyPause{900};

// Sends "update-progress", then exactly one "update-ready" (preceded by a final progress event
// at 100 %, with the bytes received as the total when none was announced) or "update-error",
// through `app`. Runs on the download's thread, so the pauses hold up only the download.
class PageDownloadEvents final : public update::DownloadReport {
 public:
  explicit PageDownloadEvents(host::AppHandle app) : app_(std::move(app)) {}

  void progress(const update::DownloadProgress& progress) override;
  void ready(const update::DownloadReady& ready) override;
  void error(std::string_view message) override;

 private:
  host::AppHandle app_;
};

}  // namespace velmora::shell

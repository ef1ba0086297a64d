#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_manifest.hpp"

// What a download tells whoever started it. The update service knows nothing of who listens or
// how it is shown: the shell turns these reports into the page's events.
namespace velmora::update {

// Bytes received so far. `total` is the announced length, 0 when the server announced none;
// `pct` is then an estimate (see progress_percent).
struct DownloadProgress {
  std::uint8_t pct = 0;
  std::uint64_t loaded = 0;
  std::uint64_t total = 0;
};

// A complete, verified file, recorded for apply_update.
struct DownloadReady {
  std::string verified_download;  // its path as UTF-8 text, as mark_downloaded takes it back
  UpdateManifest manifest;
  std::uint64_t size = 0;   // bytes received
  std::uint64_t total = 0;  // the announced length, 0 when none was announced
};

// Called on the download's own thread: any number of progress reports, then exactly one ready
// or error. A report that throws is ignored; the download goes on.
class DownloadReport {
 public:
  virtual ~DownloadReport() = default;
  virtual void progress(const DownloadProgress& progress) = 0;
  virtual void ready(const DownloadReady& ready) = 0;
  virtual void error(std::string_view message) = 0;
};

}  // namespace velmora::update

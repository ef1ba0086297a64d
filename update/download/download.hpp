#pragma once

#include <memory>

#include "update/download/download_report.hpp"
#include "update/download/download_worker.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// Starts the download of the pending version on a detached thread "velmora-update" and returns
// at once; the thread shares `report` and tells it how the download goes. While a download runs,
// a further call starts nothing and succeeds (the running one reports for both). If the thread
// cannot be created, the system's text is returned and nothing runs.
Status start_download(std::shared_ptr<DownloadReport> report, UpdateState& state);
Status start_download(std::shared_ptr<DownloadReport> report, UpdateState& state,
                      DownloadSettings settings);

}  // namespace velmora::update

#pragma once

#include "host/host.hpp"
#include "update/download_worker.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// Starts the download of the pending version on a detached thread "velmora-update" and returns
// at once. While a download runs, a further call starts nothing and succeeds. If the thread
// cannot be created, the system's text is returned and nothing runs.
Status start_download(const host::AppHandle& app, UpdateState& state);
Status start_download(const host::AppHandle& app, UpdateState& state, DownloadSettings settings);

}  // namespace velmora::update

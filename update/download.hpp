#pragma once

#include "host/host.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// Starts the download of the pending version on its own thread and returns at once.
Status start_download(const host::AppHandle& app, UpdateState& state);

}  // namespace velmora::update

#pragma once

#include <string>

#include "host/host.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

// Records the downloaded file's path; the later path replaces an earlier one.
Status mark_downloaded(UpdateState& state, const std::string& tmp_path);
// Installs the recorded file and asks the host to end the process.
Status apply_update(const host::AppHandle& app, UpdateState& state, bool hide_notes);

}  // namespace velmora::update

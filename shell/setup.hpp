#pragma once

#include "host/host.hpp"
#include "update/check.hpp"

namespace velmora::shell {

// The setup step: the start-up update check, the start stage of window "main", and the
// registration of UpdateState. Runs on the UI thread before any command is served.
Status setup_step(const host::AppHandle& app);
// The same with the check's executable path, clock and HTTP settings given (tests).
Status setup_step(const host::AppHandle& app, const update::CheckOptions& options);

}  // namespace velmora::shell

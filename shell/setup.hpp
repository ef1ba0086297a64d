#pragma once

#include "host/host.hpp"
#include "update/check/check.hpp"

namespace velmora::shell {

// The setup step. The start-up update check runs on a thread of its own, so that the window
// draws and answers while the network is slow; the step returns at once. When the check has
// decided, the start stage of window "main" is set and UpdateState registered, both on the UI
// thread, and only then `done` lets the host serve the page's commands.
void setup_step(const host::AppHandle& app, host::SetupDone done);
// The same with the check's executable path, clock and HTTP settings given (tests).
void setup_step(const host::AppHandle& app, host::SetupDone done, update::CheckOptions options);

}  // namespace velmora::shell

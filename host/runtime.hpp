#pragma once

#include <memory>
#include <string_view>

#include "host/app_config.hpp"
#include "host/host.hpp"

namespace velmora::host {

// A built application, ready to run its event loop.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Creates the configured windows, starts loading their page, calls the setup step on the UI
  // thread as the loop starts, serves the page once the step is done, and runs the loop until
  // it ends. Returns the loop's exit code. Work for the UI thread after that is dropped.
  virtual int run() = 0;
};

// Implemented by the platform's backend (host/gtk/ on Linux, host/win32/ on Windows), of which
// CMake builds one.
Result<std::unique_ptr<Runtime>> build_runtime(AppConfig config, CommandHandler on_command,
                                               SetupStep setup);

// Tells the user why this start goes no further, in a message box titled with the product's
// name and owned by no window; returns once it is dismissed. For a start that builds no
// application.
void show_start_refusal(std::string_view text);

}  // namespace velmora::host

#pragma once

#include <memory>

#include "host/app_config.hpp"
#include "host/host.hpp"

namespace velmora::host {

// A built application, ready to run its event loop.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Creates the configured windows, starts loading their page, runs the setup step on the UI
  // thread, then serves the page until the loop ends. Returns the loop's exit code.
  virtual int run() = 0;
};

// Implemented by the platform's backend (host/gtk/ on Linux).
Result<std::unique_ptr<Runtime>> build_runtime(AppConfig config, CommandHandler on_command,
                                               SetupStep setup);

}  // namespace velmora::host

// The launcher's own entry point (shell/main.cpp) with one addition: each command the page sends
// is time-stamped on standard output before the launcher's command table handles it. Everything
// else — configuration, page table, setup step, host — is the launcher's code unchanged.
#include <cstdio>

#include "command_mark.hpp"
#include "host/runtime.hpp"
#include "shell/compiled_config.hpp"
#include "shell/dispatch.hpp"
#include "shell/page_files.hpp"
#include "shell/setup.hpp"
#include "shell/stages.hpp"

int main() {
  using namespace velmora;
  auto runtime = host::build_runtime(
      shell::make_app_config(shell::embedded_page_files()),
      [](host::CommandCall& call) {
        bench::mark_command(call.name);
        return shell::dispatch_command(call);
      },
      [](const host::AppHandle& app, host::SetupDone done) {
        shell::centre_start_stage(*app);
        shell::setup_step(app, std::move(done));
      });
  if (!runtime) {
    std::fprintf(stderr, "error while running velmora application: %s\n", runtime.error().c_str());
    return 1;
  }
  return (*runtime)->run();
}

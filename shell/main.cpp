#include <cstdio>
#include <cstdlib>

#include "host/runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/dispatch.hpp"
#include "shell/page_files.hpp"
#include "shell/setup.hpp"

int main() {
  using namespace velmora;
  auto runtime = host::build_runtime(shell::make_app_config(shell::embedded_page_files()),
                                     shell::dispatch_command,
                                     [](const host::AppHandle& app, host::SetupDone done) {
                                       shell::setup_step(app, std::move(done));
                                     });
  if (!runtime) {
    std::fprintf(stderr, "error while running velmora application: %s\n", runtime.error().c_str());
    return 1;
  }
  const int code = (*runtime)->run();
  // The start-up check or a download may still be running on its worker: neither is waited for.
  // What they share with the loop is theirs too (the app handle), but static objects and the
  // HTTP library's global state must not be torn down underneath them, so the process ends here.
  std::fflush(nullptr);
  std::_Exit(code);
}

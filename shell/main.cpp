#include <cstdio>
#include <cstdlib>

#include "host/runtime.hpp"
#include "platform/platform.hpp"
#include "shell/app_config.hpp"
#include "shell/dispatch.hpp"
#include "shell/instance.hpp"
#include "shell/page_files.hpp"
#include "shell/setup.hpp"

int main() {
  using namespace velmora;
  // Resolved here, before anything can replace the file, and reused for the whole process.
  const auto exe = platform::current_exe();
  auto claim = shell::claim_install_folder(exe);
  if (claim.other_running) {
    (void)shell::ask_to_come_to_front(exe->parent_path());
    return 0;
  }
  const auto setup = [&claim](const host::AppHandle& app) {
    shell::serve_front_requests(claim, app);
    return shell::setup_step(app);
  };
  auto runtime = host::build_runtime(shell::make_app_config(shell::embedded_page_files()),
                                     shell::dispatch_command, setup);
  if (!runtime) {
    std::fprintf(stderr, "error while running velmora application: %s\n", runtime.error().c_str());
    return 1;
  }
  const int code = (*runtime)->run();
  // A download worker may still be running: it is not waited for, and the process must not tear
  // down what it uses (static objects, the HTTP library) underneath it.
  std::fflush(nullptr);
  std::_Exit(code);
}

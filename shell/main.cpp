#include <cstdio>
#include <cstdlib>

#include "host/runtime.hpp"
#include "platform/platform.hpp"
#include "shell/compiled_config.hpp"
#include "shell/dispatch.hpp"
#include "shell/instance.hpp"
#include "shell/page_files.hpp"
#include "shell/setup.hpp"
#include "shell/stages.hpp"
#include "update/check/check.hpp"
#include "update/executable_dir.hpp"
#include "update/install/start_steps.hpp"
#include "update/trust/build_trust.hpp"

int main() {
  using namespace velmora;
  // Resolved here, before anything can replace the file, and reused for the whole process.
  const auto exe = platform::current_exe();
  (void)platform::current_exe_identity();
  auto claim = shell::claim_install_folder(exe);
  // Nothing is written beside the executable then: uninstall may be removing the folder.
  if (claim.setup_at_work) {
    host::show_start_refusal(shell::kSetupAtWork);
    return 1;
  }
  if (const auto folder = update::executable_dir(exe);
      claim.other_running && folder && shell::hand_over_to_running_launcher(claim, *folder))
    return 0;
  const auto setup = [&claim](const host::AppHandle& app, host::SetupDone done) {
    shell::centre_start_stage(*app);
    shell::serve_front_requests(claim, app);
    update::CheckOptions options;
    options.updates_off = claim.updates_off;
    options.test_build = update::is_test_build();
    shell::setup_step(app, std::move(done), std::move(options));
  };
  auto config = shell::make_app_config(shell::embedded_page_files());
  // Before the update check: a slow server must not cost a good new version its confirmation.
  config.on_first_page_message = [exe] { update::confirm_good_start(exe); };
  auto runtime = host::build_runtime(std::move(config), shell::dispatch_command, setup);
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

// The web view's own cost: the same host library and window configuration as the launcher, serving
// a one-file page from the same kind of embedded table. The page is empty apart from its background
// colour and one command ("ready") sent as soon as its script runs; there is no setup step and no
// update check.
#include <cstdio>

#include "command_mark.hpp"
#include "host/runtime.hpp"
#include "shell/compiled_config.hpp"
#include "shell/page_files.hpp"

int main() {
  using namespace velmora;
  // The launcher's own compiled-in window and policy, with the one-file page in place of its page.
  host::AppConfig config = shell::make_app_config(shell::embedded_page_files());
  config.windows.front().title = "Velmora Baseline";

  auto runtime = host::build_runtime(
      std::move(config),
      [](host::CommandCall& call) {
        bench::mark_command(call.name);
        call.reply("null");
        return true;
      },
      [](const host::AppHandle&, host::SetupDone done) { done({}); });
  if (!runtime) {
    std::fprintf(stderr, "error while running the baseline window: %s\n", runtime.error().c_str());
    return 1;
  }
  return (*runtime)->run();
}

// The web view's own cost: the same host library and window settings as the launcher's splash
// stage, serving a one-file page from the same kind of embedded table. The page is empty apart
// from its background colour and one command ("ready") sent as soon as its script runs; there is
// no setup step and no update check.
#include <cstdio>

#include "command_mark.hpp"
#include "host/runtime.hpp"
#include "shell/page_files.hpp"

int main() {
  using namespace velmora;
  host::WindowConfig window;
  window.label = "main";
  window.page = "/index.html";
  window.title = "Velmora Baseline";
  window.width = 900;
  window.height = 540;
  window.min_width = 1100;
  window.min_height = 700;
  window.resizable = false;
  window.decorations = false;
  window.always_on_top = true;
  window.center = true;

  host::AppConfig config;
  config.product_name = "Velmora Baseline";
  config.version = "0";
  config.identifier = "de.tessaline.velmora.baseline";
  config.windows.push_back(std::move(window));
  config.page_files = shell::embedded_page_files();

  auto runtime = host::build_runtime(
      std::move(config),
      [](host::CommandCall& call) {
        bench::mark_command(call.name);
        call.reply("null");
        return true;
      },
      [](const host::AppHandle&) -> Status { return {}; });
  if (!runtime) {
    std::fprintf(stderr, "error while running the baseline window: %s\n", runtime.error().c_str());
    return 1;
  }
  return (*runtime)->run();
}

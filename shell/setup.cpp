#include "shell/setup.hpp"

#include <system_error>
#include <thread>

#include "platform/platform.hpp"
#include "shell/stages.hpp"

namespace velmora::shell {
namespace {

// The step's end, on the UI thread. The stage comes before the registration: once UpdateState
// is there, commands may be served.
void finish_setup(host::App& app, update::CheckOutcome outcome) {
  apply_start_stage(app, outcome.pending.has_value());
  app.state().manage(update::make_update_state(std::move(outcome)));
}

}  // namespace

void setup_step(const host::AppHandle& app, host::SetupDone done) {
  setup_step(app, std::move(done), update::CheckOptions{});
}

void setup_step(const host::AppHandle& app, host::SetupDone done, update::CheckOptions options) {
  // The worker owns copies of all it uses and is never waited for: when the window is closed
  // during the check the process ends at once, and whatever the worker hands to the UI thread
  // after the loop is dropped by the host.
  auto check = std::make_shared<std::function<void()>>(
      [app, done = std::move(done), options = std::move(options)] {
        auto outcome = update::check_now(app->resource_dir(), options);  // never throws
        try {
          app->post([outcome = std::move(outcome), done](host::App& ui) mutable {
            finish_setup(ui, std::move(outcome));
            done({});
          });
        } catch (...) {
          // Nothing may leave the worker; without memory for the hand-over nothing is left.
        }
      });
  try {
    std::thread([check] {
      platform::name_current_thread("velmora-check");
      (*check)();
    }).detach();
  } catch (const std::system_error&) {
    (*check)();  // no thread to be had: check here, as a blocking start would
  }
}

}  // namespace velmora::shell

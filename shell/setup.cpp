#include "shell/setup.hpp"

#include "shell/stages.hpp"
#include "update/check.hpp"

namespace velmora::shell {

Status setup_step(const host::AppHandle& app) {
  return setup_step(app, update::CheckOptions{});
}

Status setup_step(const host::AppHandle& app, const update::CheckOptions& options) {
  auto outcome = update::check_now(*app, options);
  // The stage comes before the registration: once UpdateState is there, commands may be served.
  apply_start_stage(*app, outcome.pending.has_value());
  app->state().manage(update::make_update_state(std::move(outcome)));
  return {};
}

}  // namespace velmora::shell

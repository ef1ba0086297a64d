#include "shell/setup.hpp"

#include "shell/stages.hpp"
#include "update/update_state.hpp"

namespace velmora::shell {

Status setup_step(const host::AppHandle& app) {
  auto state = std::make_shared<update::UpdateState>();
  const bool pending = state->pending.copy().value_or(std::nullopt).has_value();
  apply_start_stage(*app, pending);
  app->state().manage(std::move(state));
  return {};
}

}  // namespace velmora::shell

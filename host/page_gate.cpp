/*
 * Joins the message gate to the page bridge and has the end of the setup step open that gate on
 * the UI thread.
 */
#include "host/page_gate.hpp"

#include "host/page_bridge.hpp"

namespace velmora::host {

std::shared_ptr<MessageGate> make_page_gate(std::shared_ptr<const AppConfig> config, AppHandle app,
                                            CommandHandler on_command) {
  // Copied out first, because config is moved into the lambda below.
  auto first_message = config->on_first_page_message;
  return std::make_shared<MessageGate>(
      [config = std::move(config), app = std::move(app),
       on_command = std::move(on_command)](PageMessage& m) {
        handle_page_message(m.message, *config, app, *m.window, on_command, std::move(m.reply));
      },
      std::move(first_message));
}

void start_setup_step(const SetupStep& setup, const AppHandle& app,
                      const std::shared_ptr<MessageGate>& gate) {
  // The setup step may keep this callback for long; weak pointers stop it from keeping the app or
  // gate alive.
  setup(app, [weak_app = std::weak_ptr<App>(app),
              weak_gate = std::weak_ptr<MessageGate>(gate)](const Status&) {
    if (auto locked = weak_app.lock()) {
      locked->post([weak_gate](App&) {
        if (auto open = weak_gate.lock()) open->open();
      });
    }
  });
}

}  // namespace velmora::host

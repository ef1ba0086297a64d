#pragma once

#include <memory>

#include "host/app_config.hpp"
#include "host/host.hpp"
#include "host/message_gate.hpp"

// The page's messages in a running app, the same for every backend: held until the setup step
// is done, then served by the page bridge.
namespace velmora::host {

// A gate that hands each message to the page bridge (handle_page_message) with `on_command`,
// and runs the configuration's on_first_page_message when the first one arrives.
std::shared_ptr<MessageGate> make_page_gate(std::shared_ptr<const AppConfig> config, AppHandle app,
                                            CommandHandler on_command);

// Calls the setup step; on the UI thread, as the loop starts. Its `done` may come from any
// thread and after the loop: it only queues the gate's opening. A failure it reports is not
// fatal to the page, which is served all the same.
void start_setup_step(const SetupStep& setup, const AppHandle& app,
                      const std::shared_ptr<MessageGate>& gate);

}  // namespace velmora::host

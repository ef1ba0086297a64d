#include "shell/dispatch.hpp"

#include <array>
#include <utility>

#include "shell/args.hpp"
#include "shell/download_events.hpp"
#include "shell/page_json.hpp"
#include "shell/stages.hpp"
#include "update/check/boot_state.hpp"
#include "update/download/download.hpp"
#include "update/install/install.hpp"

namespace velmora::shell {
namespace {

using host::CommandCall;
using host::CommandReply;
using host::null_or_error;
using update::UpdateState;

// The setup step registers UpdateState before the first command is served.
std::shared_ptr<UpdateState> update_state(CommandCall& call) {
  return call.app->state().get<UpdateState>();
}

CommandReply with_state(CommandCall& call, auto&& body) {
  // This local shared pointer keeps the state alive while body runs; the reference handed to body
  // must not be kept beyond that. A state that was never registered gives an error reply instead
  // of a null dereference.
  auto state = update_state(call);
  if (!state) return fail("state not managed for field `state` on command `" + call.name + "`");
  return body(*state);
}

CommandReply get_boot_state(CommandCall& call) {
  return with_state(call, [](UpdateState& state) -> CommandReply {
    return boot_state_json(update::get_boot_state(state));
  });
}

CommandReply prepare_update_window(CommandCall& call) {
  return null_or_error(shell::prepare_update_window(*call.app));
}

CommandReply start_download(CommandCall& call) {
  return with_state(call, [&](UpdateState& state) {
    // The report object holds its own app handle, so the download's thread can go on sending
    // events after this command has been answered.
    return null_or_error(
        update::start_download(std::make_shared<PageDownloadEvents>(call.app), state));
  });
}

CommandReply mark_downloaded(CommandCall& call) {
  return with_state(call, [&](UpdateState& state) -> CommandReply {
    auto verified_download = string_arg(call.args, call.name, "tmpPath");
    if (!verified_download) return fail(verified_download.error());
    return null_or_error(update::mark_downloaded(state, *verified_download));
  });
}

CommandReply apply_update(CommandCall& call) {
  return with_state(call, [&](UpdateState& state) -> CommandReply {
    auto hide_notes = bool_arg(call.args, call.name, "hideNotes");
    if (!hide_notes) return fail(hide_notes.error());
    // Exit is requested only after success; on failure the launcher stays open and the page gets
    // the error. The reply is sent later, by dispatch_command, once the exit has already been
    // requested.
    auto applied = update::apply_update(state, *hide_notes);
    // The installer waits for this process to end.
    if (applied) call.app->request_exit(0);
    return null_or_error(applied);
  });
}

CommandReply to_main_window(CommandCall& call) {
  return null_or_error(switch_to_main_window(*call.app));
}

using Handler = CommandReply (*)(CommandCall&);

// The names are what the page sends, so renaming one breaks its caller. The size must match the
// list: a larger number would add entries with an empty name and a null handler, which an empty
// command name would then match.
constexpr std::array<std::pair<std::string_view, Handler>, 7> kCommands{{
    {"get_boot_state", get_boot_state},
    {"prepare_update_window", prepare_update_window},
    {"start_download", start_download},
    {"mark_downloaded", mark_downloaded},
    {"apply_update", apply_update},
    {"skip_update_to_main", to_main_window},
    {"splash_done", to_main_window},
}};

}  // namespace

bool dispatch_command(CommandCall& call) {
  for (const auto& [name, handler] : kCommands) {
    if (name != call.name) continue;
    CommandReply reply = [&]() -> CommandReply {
      // Nothing may escape into the host's loop; a stray exception becomes an error reply.
      try {
        return handler(call);
      } catch (const std::exception& e) {
        return fail(e.what());
      } catch (...) {
        return fail("unknown error");
      }
    }();
    call.reply(std::move(reply));
    return true;
  }
  return false;
}

}  // namespace velmora::shell

// A small program on the real GTK host with a page of its own: it proves the bridge end to end
// (command round trip, error rejection, unknown command, events from another thread and from the
// UI thread, refused navigation) and that work handed to the UI thread after the loop has ended
// is dropped. The page reports what it saw through the "report" command; the probe prints each
// report as one line "REPORT {json}" for the test to read, and its own steps as plain lines.
#include <brotli/encode.h>
#include <glib.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime.hpp"

namespace {

using velmora::host::CommandCall;

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

std::string page(const std::string& foreign_url) {
  return R"(<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.velmora.postMessage(m);
const text = (e) => (e && e.message !== undefined ? e.message : String(e));
const report = (what, value) => post({kind: 'invoke', cmd: 'report', args: {what, value}});
window.__VELMORA__ = { emit(name, payload) { report('event', {name, payload}); } };
(async () => {
  report('echo', JSON.parse(await post({kind: 'invoke', cmd: 'echo', args: {a: [1, 'ü']}})));
  try { await post({kind: 'invoke', cmd: 'fail', args: {}}); report('fail', 'resolved'); }
  catch (e) { report('fail', text(e)); }
  try { await post({kind: 'invoke', cmd: 'nope', args: {}}); report('nope', 'resolved'); }
  catch (e) { report('nope', text(e)); }
  try { await post({kind: 'window', op: 'set_content_protected'}); report('policy', 'resolved'); }
  catch (e) { report('policy', text(e)); }
  await post({kind: 'invoke', cmd: 'emit_from_thread', args: {}});
  await post({kind: 'invoke', cmd: 'emit_here', args: {}});
  setTimeout(() => { location.href = ')" +
         foreign_url + R"('; }, 300);
  setTimeout(() => {
    report('still-here', location.href);
    post({kind: 'invoke', cmd: 'quit', args: {}});
  }, 1500);
})();
</script></body></html>)";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string foreign = argc > 1 ? argv[1] : "http://127.0.0.1:9/";
  static const std::vector<std::uint8_t> html = brotli(page(foreign));
  static const velmora::host::PageFile files[] = {{"/index.html", html}};

  velmora::host::AppConfig config;
  velmora::host::WindowConfig window;
  window.label = "main";
  window.page = "/index.html";
  window.title = "Velmora Probe";
  window.width = 400;
  window.height = 300;
  window.resizable = false;
  window.decorations = false;
  config.windows.push_back(window);
  config.page_files = {files};
  config.policy.window_ops = {"start_dragging", "toggle_maximize", "minimize", "close"};

  auto on_command = [](CommandCall& call) {
    if (call.name == "echo") {
      call.reply(call.args.dump());
    } else if (call.name == "fail") {
      call.reply(velmora::fail("Kaputt: \"ü\" (os error 2)"));
    } else if (call.name == "report") {
      std::printf("REPORT %s\n", call.args.dump().c_str());
      std::fflush(stdout);
      call.reply("null");
    } else if (call.name == "emit_here") {
      // On the UI thread, inside a command: queued, delivered after the reply.
      call.app->emit("ui-event", R"({"from":"ui"})");
      call.reply("null");
    } else if (call.name == "quit") {
      call.app->request_exit(0);
      call.reply("null");
    } else if (call.name == "emit_from_thread") {
      std::thread([app = call.app] {
        app->emit("probe-event", R"({"from":"worker","n":1})");
        app->emit("probe-event", R"({"from":"worker","n":2})");
      }).detach();
      call.reply("null");
    } else {
      return false;
    }
    return true;
  };
  static velmora::host::AppHandle app;
  auto runtime = velmora::host::build_runtime(
      std::move(config), on_command,
      [](const velmora::host::AppHandle& handle, velmora::host::SetupDone done) {
        app = handle;
        std::printf("SETUP\n");
        std::fflush(stdout);
        done({});
      });
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().c_str());
    return 1;
  }
  const int code = (*runtime)->run();
  std::printf("LOOP-ENDED %d\n", code);
  std::fflush(stdout);

  // After the loop: events and tasks from a worker and from this thread are dropped, neither run
  // on the sender's thread nor left for a later loop. One more loop on the same context shows it:
  // a leaked event would reach the page, whose report would be served and printed.
  const auto late = [](const char* from) {
    app->emit("late-event", std::string(R"({"from":")") + from + "\"}");
    app->post([from](velmora::host::App&) { std::printf("LATE-TASK %s\n", from); });
  };
  std::thread(late, "worker").join();
  late("ui");
  GMainLoop* again = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      1000,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      again);
  g_main_loop_run(again);
  g_main_loop_unref(again);
  std::printf("DONE\n");
  std::fflush(stdout);
  return code;
}

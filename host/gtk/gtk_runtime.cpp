#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "host/gtk/gtk_app.hpp"
#include "host/gtk/page_messages.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/gtk/window_builder.hpp"
#include "host/page_gate.hpp"
#include "host/runtime.hpp"

namespace velmora::host::gtk {
namespace {

// The application's start and its loop: the windows, the setup step, the page's messages held
// until that step is done and then served, the loop until the last window is gone or an exit
// is requested.
class GtkRuntime final : public Runtime {
 public:
  GtkRuntime(AppConfig config, CommandHandler on_command, SetupStep setup)
      : config_(std::make_shared<const AppConfig>(std::move(config))),
        setup_(std::move(setup)),
        loop_(g_main_loop_new(nullptr, FALSE)),
        app_(std::make_shared<GtkApp>(config_, loop_)),
        gate_(make_page_gate(config_, app_, std::move(on_command))) {}

  ~GtkRuntime() override {
    if (context_ != nullptr) g_object_unref(context_);
    g_main_loop_unref(loop_);
  }
  GtkRuntime(const GtkRuntime&) = delete;
  GtkRuntime& operator=(const GtkRuntime&) = delete;

  int run() override {
    context_ = webkit_web_context_new();
    register_page_scheme(context_, config_->page_files);
    const WindowHooks hooks{
        [config = config_, gate = gate_](const std::shared_ptr<GtkHostWindow>& window,
                                         JSCValue* value, WebKitScriptMessageReply* reply) {
          if (auto message = take_page_message(window, value, reply, *config))
            gate->push(std::move(*message));
        },
        [app = std::weak_ptr<GtkApp>(app_)](const std::string& label) {
          if (auto locked = app.lock()) locked->window_destroyed(label);
        },
    };
    for (const auto& window : config_->windows)
      app_->add_window(build_window(window, context_, config_, hooks));
    // The setup step starts as the loop does; the page's messages wait until it is done.
    app_->post([this](App&) { start_setup_step(setup_, app_, gate_); });
    g_main_loop_run(loop_);
    app_->loop_ended();
    return app_->exit_code();
  }

 private:
  std::shared_ptr<const AppConfig> config_;
  SetupStep setup_;
  GMainLoop* loop_;
  std::shared_ptr<GtkApp> app_;
  std::shared_ptr<MessageGate> gate_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace
}  // namespace velmora::host::gtk

namespace velmora::host {

Result<std::unique_ptr<Runtime>> build_runtime(AppConfig config, CommandHandler on_command,
                                               SetupStep setup) {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "cannot open display";
    if (error) g_error_free(error);
    return fail(fmt::format("failed to initialise GTK: {}", text));
  }
  if (config.windows.empty()) return fail("no window configured");
  return std::make_unique<gtk::GtkRuntime>(std::move(config), std::move(on_command),
                                           std::move(setup));
}

}  // namespace velmora::host

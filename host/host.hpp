#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/state_store.hpp"
#include "platform/result.hpp"

// The window host as the core sees it. Backends (host/gtk/: GTK3 + WebKitGTK; host/win32/:
// Win32 + WebView2) implement these interfaces; nothing in the core includes a toolkit header.
namespace velmora::host {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// One window carrying the page. Operations run on the UI thread.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  virtual Status set_title(std::string_view title) = 0;
  virtual Status set_resizable(bool resizable) = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status set_logical_size(double width, double height) = 0;
  virtual Status set_physical_size(std::int32_t width, std::int32_t height) = 0;
  virtual Status set_physical_position(std::int32_t x, std::int32_t y) = 0;
  virtual Status set_focus() = 0;
  // nullopt when the window is on no monitor (or the system knows none).
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Operations the page asks for its own window.
  virtual Status start_dragging() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status minimize() = 0;
  virtual Status close() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status hide() = 0;
  virtual Status show() = 0;
  virtual Status center() = 0;
};

// The application handle: windows by label, the event channel, the shared-state store, the UI
// thread's queue. window() belongs to the UI thread; everything else is safe from any thread.
class App {
 public:
  virtual ~App() = default;

  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Sends an event with a JSON payload (already written as text) to every listener of its name.
  // Always queued and delivered later on the UI thread by the event loop, even when sent from
  // the UI thread; events from one thread arrive in the order sent; undeliverable events, and
  // those sent after the loop has ended, are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs `task` on the UI thread, from the event loop, after the work already queued there.
  // Tasks handed over before the loop runs wait for it; those handed over after it has ended
  // are dropped (destroyed on the caller's thread without running).
  virtual void post(std::function<void(App&)> task) = 0;
  virtual StateStore& state() = 0;
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // Ends the event loop with this exit code.
  virtual void request_exit(int code) = 0;
};

using AppHandle = std::shared_ptr<App>;

// A command's reply: the JSON text of the success value, or the error text.
using CommandReply = Result<std::string>;

// The reply of an operation that has no value: JSON null, or the error text.
inline CommandReply null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return "null";
}

struct CommandCall {
  std::string name;
  nlohmann::json args;  // always an object
  AppHandle app;
  std::function<void(CommandReply)> reply;  // called exactly once for a handled call
};

// Returns false for a name it does not handle; the host then answers "Command {} not found".
using CommandHandler = std::function<bool(CommandCall&)>;

// Ends the setup step with its report; from then on the host serves the page's messages. Call it
// once, from any thread.
using SetupDone = std::function<void(Status)>;
// Called once on the UI thread when the event loop is ready, with the windows created. It may
// hand its work to another thread and return at once: the loop runs (the windows draw and take
// input) while the page's messages wait for `done`.
using SetupStep = std::function<void(const AppHandle&, SetupDone done)>;

}  // namespace velmora::host

#pragma once

#include <fmt/format.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host.hpp"

// A host that records what the core asks of it. Window operations are logged as text
// ("title Velmora", "logical 900x540", …); each operation can be made to fail.
namespace velmora::testing {

class FakeWindow final : public host::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  std::vector<std::string> ops;
  std::set<std::string> failing;  // operation names that fail ("title", "current_monitor", …)
  Result<std::optional<host::Monitor>> current{std::optional<host::Monitor>{}};
  Result<std::optional<host::Monitor>> primary{std::optional<host::Monitor>{}};

  std::string label() const override { return label_; }
  Status set_title(std::string_view t) override { return op("title", std::string(t)); }
  Status set_resizable(bool v) override { return op("resizable", v ? "true" : "false"); }
  Status set_always_on_top(bool v) override { return op("on_top", v ? "true" : "false"); }
  Status set_logical_size(double w, double h) override {
    return op("logical", fmt::format("{}x{}", w, h));
  }
  Status set_physical_size(std::int32_t w, std::int32_t h) override {
    return op("physical_size", fmt::format("{}x{}", w, h));
  }
  Status set_physical_position(std::int32_t x, std::int32_t y) override {
    return op("position", fmt::format("{},{}", x, y));
  }
  Status set_focus() override { return op("focus", ""); }
  Result<std::optional<host::Monitor>> current_monitor() override {
    ops.push_back("current_monitor");
    return current;
  }
  Result<std::optional<host::Monitor>> primary_monitor() override {
    ops.push_back("primary_monitor");
    return primary;
  }
  Status start_dragging() override { return op("start_dragging", ""); }
  Status toggle_maximize() override { return op("toggle_maximize", ""); }
  Status minimize() override { return op("minimize", ""); }
  Status close() override { return op("close", ""); }
  Status maximize() override { return op("maximize", ""); }
  Status unmaximize() override { return op("unmaximize", ""); }
  Status hide() override { return op("hide", ""); }
  Status show() override { return op("show", ""); }
  Status center() override { return op("center", ""); }

 private:
  Status op(const std::string& name, const std::string& value) {
    ops.push_back(value.empty() ? name : name + " " + value);
    if (failing.contains(name)) return fail(name + " failed");
    return {};
  }
  std::string label_;
};

struct Event {
  std::string name;
  std::string payload;
};

class FakeApp final : public host::App {
 public:
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  bool has_main = true;
  std::optional<std::filesystem::path> resources;
  std::vector<int> exit_requests;

  std::shared_ptr<host::Window> window(std::string_view label) override {
    if (label == "main" && has_main) return main;
    return nullptr;
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }
  // Work for the UI thread waits until the test runs it with run_posted(), on its own thread.
  void post(std::function<void(host::App&)> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    changed_.notify_all();
  }
  host::StateStore& state() override { return state_; }
  std::optional<std::filesystem::path> resource_dir() const override { return resources; }
  void request_exit(int code) override { exit_requests.push_back(code); }

  // Waits until work has been posted (or the time is up), then runs all of it on the calling
  // thread; returns how many tasks ran.
  std::size_t run_posted(std::chrono::milliseconds limit) {
    std::vector<std::function<void(host::App&)>> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, limit, [&] { return !posted_.empty(); });
      batch.swap(posted_);
    }
    for (auto& task : batch) task(*this);
    return batch.size();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until an event named one of `names` has arrived (or the time is up).
  bool wait_for_event(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        for (const auto& n : names)
          if (e.name == n) return true;
      return false;
    });
  }

 private:
  host::StateStore state_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::function<void(host::App&)>> posted_;
};

// Runs one command through a handler and returns its reply.
inline host::CommandReply call(const host::CommandHandler& handler,
                               const std::shared_ptr<FakeApp>& app, std::string name,
                               nlohmann::json args = nlohmann::json::object(),
                               bool* handled = nullptr) {
  std::optional<host::CommandReply> reply;
  host::CommandCall c{std::move(name), std::move(args), app,
                      [&](host::CommandReply r) { reply = std::move(r); }};
  const bool h = handler(c);
  if (handled) *handled = h;
  if (!reply) return fail("<no reply>");
  return *reply;
}

}  // namespace velmora::testing

#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/host.hpp"

namespace velmora::host {

// One message from the page, with the window it came from and its one-shot reply.
struct PageMessage {
  std::shared_ptr<Window> window;
  nlohmann::json message;
  std::function<void(CommandReply)> reply;
};

// Holds the page's messages until the setup step has ended, then lets every message through to
// `serve` in the order it arrived: the held ones first, later ones at once. UI thread only.
class MessageGate {
 public:
  using Serve = std::function<void(PageMessage&)>;

  // `first_arrival` (may be empty) runs once, when the page's first message arrives, held or not:
  // the page is up and its bridge works, whatever the setup step is still doing.
  MessageGate(Serve serve, std::function<void()> first_arrival)
      : serve_(std::move(serve)), first_arrival_(std::move(first_arrival)) {}

  void push(PageMessage message);
  // Serves what is held; from now on nothing waits. A second call changes nothing.
  void open();

 private:
  Serve serve_;
  std::function<void()> first_arrival_;
  bool open_ = false;
  std::deque<PageMessage> waiting_;
};

}  // namespace velmora::host

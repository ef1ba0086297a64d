#include "host/message_gate.hpp"

#include <utility>

namespace velmora::host {

void MessageGate::push(PageMessage message) {
  if (first_arrival_) std::exchange(first_arrival_, nullptr)();
  // Behind held messages even once open, so that the order of arrival is kept.
  if (!open_ || !waiting_.empty()) {
    waiting_.push_back(std::move(message));
    return;
  }
  serve_(message);
}

void MessageGate::open() {
  open_ = true;
  // One at a time from the front: a message pushed while these are served queues behind them.
  while (!waiting_.empty()) {
    PageMessage next = std::move(waiting_.front());
    waiting_.pop_front();
    serve_(next);
  }
}

}  // namespace velmora::host

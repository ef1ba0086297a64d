#pragma once

#include <memory>

#include "platform/platform.hpp"

// The system's half of the front channel's listener: one client at a time, taken, heard and let
// go. The loop that serves the requests is written once, for every system (front_channel.cpp).
// Used only inside the platform layer.
namespace velmora::platform {

enum class FrontVisit {
  request,  // a start of this user's asked to come to the front
  ignored,  // someone else's connection, let go unheard
};

class FrontListener {
 public:
  virtual ~FrontListener() = default;

  // Waits for the next start to connect, takes what it sends (one that stays silent is cut off,
  // so that it cannot hold up the starts after it) and closes the connection. An error means the
  // listener can serve no more.
  virtual Result<FrontVisit> next() = 0;
};

// The listener over an open channel's handle, which it takes over.
Result<std::unique_ptr<FrontListener>> front_listener(OwnedHandle handle);

}  // namespace velmora::platform

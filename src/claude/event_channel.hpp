// A one-way, ordered stream of JSON messages from the application to a
// callback of the page, passed as an argument of one call. Usable from any
// thread and after the call has been answered. A front end implements it
// (the window's PageChannel, vort-bridge's BridgeChannel, a test recorder).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json_text.hpp"

namespace kelvara_vort::claude {

class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // Sends one message given as JSON text. Messages sent from one thread
  // arrive in that order. A message that cannot be delivered (the page has
  // gone, vort-bridge's reader stopped reading) is dropped by the front end,
  // and the sender is not told: the driver sends and goes on whatever
  // becomes of the message, so there is nothing to report back.
  virtual void send(std::string json) = 0;

  // Sends `utf8` as one JSON string message (line channels, run events).
  void send_string(std::string_view utf8) { send(base::json_string(utf8)); }
};

// Every holder keeps the channel alive; a front end can tell that the last
// message of a call has been sent when the last handle is released.
using ChannelHandle = std::shared_ptr<EventChannel>;

}  // namespace kelvara_vort::claude

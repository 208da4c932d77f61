// A one-way, ordered stream of JSON messages from the application to a
// callback of the page, passed as an argument of one call. Usable from any
// thread and after the call has been answered. A front end implements it
// (the web view bridge, vort-bridge, a test recorder).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "claude/json_text.hpp"

namespace kelvara_vort::claude {

class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // Sends one message given as JSON text. Messages sent from one thread
  // arrive in that order. Returns false when the message could not be
  // delivered; every caller in the driver ignores that and goes on.
  virtual bool send(std::string json) = 0;

  // Sends `utf8` as one JSON string message (line channels, run events).
  bool send_string(std::string_view utf8) { return send(json_string(utf8)); }
};

// Every holder keeps the channel alive; a front end can tell that the last
// message of a call has been sent when the last handle is released.
using ChannelHandle = std::shared_ptr<EventChannel>;

}  // namespace kelvara_vort::claude

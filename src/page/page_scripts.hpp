// The two scripts the window injects into every top document, compiled in
// at build time, and what travels between them and the application. The
// page API (js/page_api.js, `window.vort`) runs in the page's own script
// world; the relay (js/relay.js) in kTransportWorld, which no page script
// sees and where alone the message handler kTransportHandler exists.
//
//   page API -> relay      a "vort:call" event on `document`, detail the JSON
//                          text [id, command, args]
//   relay -> application   a post [window number, document URL, document
//                          token, call text], replied to at once: null for a
//                          call taken, the answer text of one refused before
//                          it is taken (the relay hands it on as "vort:answer")
//   application -> page    __vortDeliver(token, batch) in the relay's world,
//                          then "vort:deliver", the batch a JSON array of
//                          entries in the order sent: [channel, message], an
//                          answer {"id":…,"ok":…,"value":…}, {"open":channel},
//                          {"end":channel}
//
// Only strings cross between the worlds, so an answer keeps the exact JSON
// text the application wrote. The application opens a channel before it
// answers the call that carried it and ends it after its last message; the
// page API holds a channel for exactly that long. Frames get no relay.
//
// How one call goes through them, and why: docs/life-of-a-call.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara_vort::page {

// The private script world of the relay and the name of its message handler.
inline constexpr const char* kTransportWorld = "kelvara-vort-transport";
inline constexpr const char* kTransportHandler = "vort";

std::string_view relay_script();
std::string_view page_api_script();

// The relay's first message from every new document is a plain string, not a
// call: it asks the application to evaluate this in every window's private
// world, which tells each relay the window it lives in. Relays that already
// know ignore it.
std::string window_number_script(std::uint64_t window);

}  // namespace kelvara_vort::page

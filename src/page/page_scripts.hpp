// The two scripts the window injects into every top document, and the names
// and formats that travel between them and the application. The scripts are
// files of their own (js/relay.js, js/page_api.js), compiled in at build
// time.
//
// How a call travels. The page's `window.vort` (the page API, in the page's
// own script world) dispatches a "vort:call" event on `document` whose detail
// is the JSON text [id, command, args]. The relay (in a private script world
// that page scripts cannot see, injected into the top frame only) posts it to
// the application together with its window number, its document's URL and
// its document token. The application replies to the post at once: with
// null for a call it takes, or with the answer text of a call it refuses
// before taking it. Everything else comes back through the outbox
// (page_outbox.hpp) in batches, as "vort:deliver" events whose detail is the
// JSON text of an array of entries in the order the application sent them:
// [channel, message] for a channel message, the answer object
// {"id":…,"ok":…,"value":…} for an answer, and {"open":channel} and
// {"end":channel} when the application takes a channel of the page and when
// it lets go of it for good. One path for all of them is what keeps an answer
// behind every message sent before it, and a channel's end behind its last
// message. Only strings cross between the worlds, so every answer keeps the
// exact JSON text the application wrote.
//
// Channels. The page API holds a channel only while the application may
// still send on it, so that a finished channel's handler (and whatever its
// closure holds: a run's text, DOM nodes, attachments) can be collected. It
// counts holds: each call that carries the channel holds it until its answer
// arrives, each "open" holds it until its "end". "open" comes before the
// answer of the call whose arguments it was decoded from, so the count never
// reaches zero while the application still has the channel.
//
// Frames never get the relay, so no frame (above all a cross-origin one) can
// reach the application; a same-origin frame could at most dispatch events
// on the top document, which only acts for the top document itself.
//
// The whole path of one call, stop by stop: docs/life-of-a-call.md.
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

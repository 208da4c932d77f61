// The page side of the bridge between a web page and the commands, as far as
// it needs no web view: the two scripts the window injects, the text formats
// that travel between them and the application, and the outbox that carries
// answers and channel messages from any thread to the main loop.
//
// How a call travels. The page's `window.vort` (page_api_script, in the
// page's own script world) dispatches a "vort:call" event on `document` whose
// detail is the JSON text [id, command, args]. The relay (relay_script, in a
// private script world that page scripts cannot see, injected into the top
// frame only) posts it to the application together with its window number,
// its document's URL and its document token. The application replies to the
// post at once: with null for a call it serves, or with the answer text of a
// call it refuses before knowing the calling window. Everything else comes
// back through the outbox in batches, as "vort:deliver" events whose detail
// is the JSON text of an array of entries in the order the application sent
// them: [channel, message] for a channel message, the answer object
// {"id":…,"ok":…,"value":…} for an answer, and {"open":channel} and
// {"end":channel} when the application takes a channel of the page and when
// it lets go of it for good. One path for all of them is what keeps an
// answer behind every message sent before it, and a channel's end behind its
// last message. Only strings cross between the worlds, so every answer keeps
// the exact JSON text the application wrote.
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
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/answer.hpp"

namespace kelvara_vort::surface {

// The private script world of the relay and the name of its message handler.
inline constexpr const char* kBridgeWorld = "kelvara-vort-bridge";
inline constexpr const char* kBridgeHandler = "vort";

std::string_view relay_script();
std::string_view page_api_script();

// The relay's first message from every new document is a plain string, not a
// call: it asks the application to evaluate this in every window's private
// world, which tells each relay the window it lives in. Relays that already
// know ignore it.
std::string window_number_script(std::uint64_t window);

// A call as the page API sends it: the JSON text [id, command, args].
struct PageCall {
  nlohmann::json id;
  std::string command;
  nlohmann::json args;
  // Set when the arguments are JSON that the reader refuses (an unpaired
  // surrogate, too deep): the call is refused with this text.
  std::string args_refusal;
};
// Nothing when the text is not that array or its id or command cannot be read.
std::optional<PageCall> parse_page_call(std::string_view text);

// {"id":<id>,"ok":<bool>,"value":<answer's JSON text as it is>}
std::string page_answer_text(const nlohmann::json& id, const claude::Answer& answer);

// What goes to one window's page, from any thread to the main loop, in one
// queue: what one thread sends stays in that order, and an answer never
// overtakes a message queued before it. The first entry into an empty outbox
// calls `wake`, which schedules one drain on the main loop; everything queued
// by then goes out in that turn.
class PageOutbox {
 public:
  // The document an entry is for: its window and the relay's document token.
  struct Address {
    std::uint64_t window;
    std::string document;
  };
  // One script per window and document, with that document's entries in order.
  struct Delivery {
    std::uint64_t window;
    std::string script;
  };

  explicit PageOutbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  void message(const Address& to, std::uint32_t channel, std::string_view message_json);
  // `answer_text` as page_answer_text() writes it.
  void answer(const Address& to, std::string_view answer_text);
  // The application made a channel of the page's channel number `channel`
  // and will send on it until ended(). Every opened() is followed by exactly
  // one ended(), after the channel's last message.
  void opened(const Address& to, std::uint32_t channel);
  void ended(const Address& to, std::uint32_t channel);

  // Everything queued so far, as delivery scripts for the relays.
  std::vector<Delivery> drain();

 private:
  struct Entry {
    Address to;
    std::string json;  // one element of a delivery batch
  };
  void push(Entry entry);

  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Entry> queue_;
};

}  // namespace kelvara_vort::surface

// The one queue from the application to its windows' pages: answers and
// channel messages, with the channels' "open" and "end" (the formats are in
// page_scripts.hpp). What one thread queues goes out in that order, and an
// answer never overtakes a message queued before it.
//
// Thread safety: every member may be called from any thread (the command
// threads and the runs' threads send); drain() is called by the main loop
// alone. The first entry into an empty outbox calls `wake`, which must
// schedule one drain(); each drain takes everything queued by then.
//
// Where it sits on a call's way: docs/life-of-a-call.md.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/answer.hpp"
#include "claude/event_channel.hpp"

namespace kelvara_vort::page {

// {"id":<id>,"ok":<bool>,"value":<answer's JSON text as it is>}
std::string page_answer_text(const nlohmann::json& id, const claude::Answer& answer);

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

// A page's channel, as the driver sends on it: opened() when made, ended()
// when the last holder of its handle lets go, which is the application's
// last word on it. The outbox must outlive it.
class PageChannel final : public claude::EventChannel {
 public:
  PageChannel(PageOutbox& outbox, PageOutbox::Address to, std::uint32_t number);
  ~PageChannel() override;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  void send(std::string json) override;

 private:
  PageOutbox& outbox_;
  PageOutbox::Address to_;
  std::uint32_t number_;
};

// What the window gives the intake for a call from the document `to`: how
// to open the page's channels, and how to answer the call, both through the
// outbox and nothing else. The outbox must outlive them.
std::function<claude::ChannelHandle(std::uint32_t number)> page_channel_opener(PageOutbox& outbox,
                                                                                PageOutbox::Address to);
std::function<void(const nlohmann::json& id, claude::Answer answer)> page_answerer(PageOutbox& outbox,
                                                                                    PageOutbox::Address to);

}  // namespace kelvara_vort::page

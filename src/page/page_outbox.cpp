#include "page/page_outbox.hpp"

#include <map>
#include <memory>
#include <utility>

#include "base/json_text.hpp"

namespace kelvara_vort::page {

std::string page_answer_text(const nlohmann::json& id, const claude::Answer& answer) {
  std::string text = "{\"id\":";
  text += id.dump();
  text += answer.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
  text += answer.json;
  text += '}';
  return text;
}

void PageOutbox::message(const Address& to, std::uint32_t channel, std::string_view message_json) {
  std::string entry;
  entry.reserve(message_json.size() + 16);
  entry += '[';
  entry += std::to_string(channel);
  entry += ',';
  entry += message_json;
  entry += ']';
  push({to, std::move(entry)});
}

void PageOutbox::answer(const Address& to, std::string_view answer_text) { push({to, std::string(answer_text)}); }

void PageOutbox::opened(const Address& to, std::uint32_t channel) {
  push({to, "{\"open\":" + std::to_string(channel) + "}"});
}

void PageOutbox::ended(const Address& to, std::uint32_t channel) {
  push({to, "{\"end\":" + std::to_string(channel) + "}"});
}

void PageOutbox::push(Entry entry) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(entry));
  }
  if (was_empty) wake_();
}

std::vector<PageOutbox::Delivery> PageOutbox::drain() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(queue_);
  }
  // One batch per window and document, in the order they first appear; a
  // document's entries keep their order inside its batch.
  std::vector<std::pair<std::uint64_t, std::string>> keys;
  std::map<std::pair<std::uint64_t, std::string>, std::string> batches;
  for (const auto& entry : entries) {
    auto key = std::make_pair(entry.to.window, entry.to.document);
    auto [it, fresh] = batches.try_emplace(key, "[");
    if (fresh) {
      keys.push_back(key);
    } else {
      it->second += ',';
    }
    it->second += entry.json;
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(keys.size());
  for (const auto& key : keys) {
    std::string& batch = batches[key];
    batch += ']';
    std::string script = "globalThis.__vortDeliver && globalThis.__vortDeliver(";
    base::append_json_string(script, key.second);
    script += ',';
    base::append_json_string(script, batch);
    script += ");";
    deliveries.push_back({key.first, std::move(script)});
  }
  return deliveries;
}

PageChannel::PageChannel(PageOutbox& outbox, PageOutbox::Address to, std::uint32_t number)
    : outbox_(outbox), to_(std::move(to)), number_(number) {
  outbox_.opened(to_, number_);
}

PageChannel::~PageChannel() { outbox_.ended(to_, number_); }

void PageChannel::send(std::string json) { outbox_.message(to_, number_, json); }

std::function<claude::ChannelHandle(std::uint32_t number)> page_channel_opener(PageOutbox& outbox,
                                                                                PageOutbox::Address to) {
  return [&outbox, to = std::move(to)](std::uint32_t number) -> claude::ChannelHandle {
    return std::make_shared<PageChannel>(outbox, to, number);
  };
}

std::function<void(const nlohmann::json& id, claude::Answer answer)> page_answerer(PageOutbox& outbox,
                                                                                    PageOutbox::Address to) {
  return [&outbox, to = std::move(to)](const nlohmann::json& id, claude::Answer answer) {
    outbox.answer(to, page_answer_text(id, answer));
  };
}

}  // namespace kelvara_vort::page

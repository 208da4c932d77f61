#include "surface/page_bridge.hpp"

#include <map>
#include <utility>

#include "claude/json_text.hpp"
#include "surface/call_json.hpp"

namespace kelvara_vort::surface {

using nlohmann::json;

namespace {

// Runs in the private world of the top frame, before the page's own scripts.
// `window.webkit` exists only in this world, so the handler is out of reach
// of every page script. Calls that arrive before the application has told the
// relay its window number wait for it.
constexpr std::string_view kRelayScript = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.vort;
  const documentToken = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let windowNumber = null;
  const waiting = [];
  const answer = (text) => {
    document.dispatchEvent(new CustomEvent('vort:answer', { detail: String(text) }));
  };
  const send = (call) => {
    // A rejected post means the application or this document is going away.
    handler.postMessage([windowNumber, String(location.href), documentToken, call])
      .then(answer, () => {});
  };
  document.addEventListener('vort:call', (event) => {
    if (typeof event.detail !== 'string') return;
    if (windowNumber === null) waiting.push(event.detail);
    else send(event.detail);
  });
  globalThis.__vortWindow = (number) => {
    if (windowNumber !== null) return;
    windowNumber = number;
    for (const call of waiting.splice(0)) send(call);
  };
  globalThis.__vortDeliver = (token, batch) => {
    if (token !== documentToken) return;
    document.dispatchEvent(new CustomEvent('vort:channel', { detail: batch }));
  };
  handler.postMessage('hello').catch(() => {});
})();
)JS";

// Runs in the page's own world of the top frame: the API dashboards use.
constexpr std::string_view kPageApiScript = R"JS((() => {
  'use strict';
  if (window.vort) return;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = null;
      channels.set(this.id, this);
    }
    // A channel anywhere in a call's arguments travels as {"__channel": N}.
    toJSON() { return { __channel: this.id }; }
  }

  const parse = (text) => { try { return JSON.parse(text); } catch (e) { return undefined; } };

  document.addEventListener('vort:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const answer = parse(event.detail);
    if (!answer || typeof answer !== 'object') return;
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(answer.value);
  });

  document.addEventListener('vort:channel', (event) => {
    if (typeof event.detail !== 'string') return;
    const batch = parse(event.detail);
    if (!Array.isArray(batch)) return;
    for (const [id, message] of batch) {
      const channel = channels.get(id);
      if (!channel || typeof channel.onmessage !== 'function') continue;
      // One failing handler must not lose the rest of the batch.
      try { channel.onmessage(message); } catch (error) { setTimeout(() => { throw error; }); }
    }
  });

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    let text;
    try {
      text = JSON.stringify([id, String(command), args === undefined ? {} : args]);
    } catch (error) {
      reject(String(error && error.message ? error.message : error));
      return;
    }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('vort:call', { detail: text }));
  });

  Object.defineProperty(window, 'vort', {
    value: Object.freeze({ invoke, Channel }),
    enumerable: true,
  });
})();
)JS";

}  // namespace

std::string_view relay_script() { return kRelayScript; }
std::string_view page_api_script() { return kPageApiScript; }

std::string window_number_script(std::uint64_t window) {
  return "globalThis.__vortWindow && globalThis.__vortWindow(" + std::to_string(window) + ");";
}

std::optional<PageCall> parse_page_call(std::string_view text) {
  auto parsed = parse_call_json(text);
  if (!parsed) return std::nullopt;
  json& value = *parsed;
  if (!value.is_array() || value.size() != 3 || !value[1].is_string()) return std::nullopt;
  PageCall call;
  call.id = std::move(value[0]);
  call.command = value[1].get<std::string>();
  call.args = std::move(value[2]);
  return call;
}

std::string page_answer_text(const json& id, const claude::Answer& answer) {
  std::string text = "{\"id\":";
  text += id.dump();
  text += answer.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
  text += answer.json;
  text += '}';
  return text;
}

void ChannelOutbox::push(Message message) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(message));
  }
  if (was_empty) wake_();
}

std::vector<ChannelOutbox::Delivery> ChannelOutbox::drain() {
  std::vector<Message> messages;
  {
    std::lock_guard lock(mutex_);
    messages.swap(queue_);
  }
  // One batch per window and document, in the order they first appear; a
  // channel's messages keep their order inside the batch.
  std::vector<std::pair<std::uint64_t, std::string>> keys;
  std::map<std::pair<std::uint64_t, std::string>, std::string> batches;
  for (const auto& message : messages) {
    auto key = std::make_pair(message.window, message.document);
    auto [it, fresh] = batches.try_emplace(key, "[");
    if (fresh) {
      keys.push_back(key);
    } else {
      it->second += ',';
    }
    it->second += '[';
    it->second += std::to_string(message.channel);
    it->second += ',';
    it->second += message.json;
    it->second += ']';
  }
  std::vector<Delivery> deliveries;
  deliveries.reserve(keys.size());
  for (const auto& key : keys) {
    std::string& batch = batches[key];
    batch += ']';
    std::string script = "globalThis.__vortDeliver && globalThis.__vortDeliver(";
    claude::append_json_string(script, key.second);
    script += ',';
    claude::append_json_string(script, batch);
    script += ");";
    deliveries.push_back({key.first, std::move(script)});
  }
  return deliveries;
}

}  // namespace kelvara_vort::surface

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
    document.dispatchEvent(new CustomEvent('vort:answer', { detail: text }));
  };
  // A post that fails (the application or this document is going away, or
  // the call could not be carried) still settles the call: the page API's
  // text starts with [id,"command", and the page must never wait forever.
  const undelivered = (call) => {
    const head = /^\[(\d+),("(?:[^"\\]|\\.)*")/.exec(call);
    if (!head) return;
    let name = '?';
    try { name = JSON.parse(head[2]); } catch (e) {}
    answer(JSON.stringify({ id: Number(head[1]), ok: false,
                            value: 'Command ' + name + ': the call did not reach the application' }));
  };
  const send = (call) => {
    // The reply is null for a call the application serves: its answer comes
    // with the deliveries, behind the channel messages sent before it.
    handler.postMessage([windowNumber, String(location.href), documentToken, call])
      .then((reply) => { if (typeof reply === 'string') answer(reply); }, () => undelivered(call));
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
    document.dispatchEvent(new CustomEvent('vort:deliver', { detail: batch }));
  };
  handler.postMessage('hello').catch(() => {});
})();
)JS";

// Runs in the page's own world of the top frame: the API dashboards use.
// It takes what it needs from the page's globals before any page script
// runs, so a page that replaces them cannot leave a call unsettled.
constexpr std::string_view kPageApiScript = R"JS((() => {
  'use strict';
  if (window.vort) return;
  const stringify = JSON.stringify, parse = JSON.parse;
  const PromiseOf = Promise, CallEvent = CustomEvent, toText = String;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  const pending = new Map();
  // The channels the application may still send on, by number, each with
  // its count of holds: one per call in flight that carries it, one per
  // "open" not yet ended. At zero the channel is forgotten; a page that
  // keeps its own reference keeps the object, of course.
  const held = new Map();
  let carrying = null;  // the channels met while a call's arguments are written
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = null;
    }
    // A channel anywhere in a call's arguments travels as {"__channel": N}.
    toJSON() {
      if (carrying) carrying.push(this);
      return { __channel: this.id };
    }
  }

  const hold = (channel) => {
    const entry = held.get(channel.id);
    if (entry) entry.holds++;
    else held.set(channel.id, { channel, holds: 1 });
  };
  const release = (id) => {
    const entry = held.get(id);
    if (entry && --entry.holds === 0) held.delete(id);
  };

  const read = (text) => { try { return parse(text); } catch (e) { return undefined; } };

  const settle = (answer) => {
    if (!answer || typeof answer !== 'object') return;
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    for (const channel of call.carried) release(channel.id);
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(answer.value);
  };

  const deliver = (id, message) => {
    const entry = held.get(id);
    const channel = entry && entry.channel;
    if (!channel || typeof channel.onmessage !== 'function') return;
    // One failing handler must not lose the rest of the batch.
    try { channel.onmessage(message); } catch (error) { setTimeout(() => { throw error; }); }
  };

  document.addEventListener('vort:answer', (event) => {
    if (typeof event.detail === 'string') settle(read(event.detail));
  });

  // Channel messages and answers, in the order the application sent them.
  document.addEventListener('vort:deliver', (event) => {
    if (typeof event.detail !== 'string') return;
    const batch = read(event.detail);
    if (!Array.isArray(batch)) return;
    for (const entry of batch) {
      if (Array.isArray(entry)) deliver(entry[0], entry[1]);
      else if (entry && typeof entry.open === 'number') { const h = held.get(entry.open); if (h) h.holds++; }
      else if (entry && typeof entry.end === 'number') release(entry.end);
      else settle(entry);
    }
  });

  // Never throws: whatever it is given, the promise settles with a string
  // or the command's result.
  const describe = (error) => {
    try { return toText(error && error.message !== undefined ? error.message : error); }
    catch (e) { return 'unknown error'; }
  };
  const invoke = (command, args) => new PromiseOf((resolve, reject) => {
    const id = nextCall++;
    let name = '?';
    try { name = toText(command); } catch (e) {}
    let text;
    const outer = carrying;
    const carried = carrying = [];
    try {
      text = stringify([id, name, args === undefined ? {} : args]);
    } catch (error) {
      reject('Command ' + name + ': invalid arguments: ' + describe(error));
      return;
    } finally {
      carrying = outer;
    }
    for (const channel of carried) hold(channel);
    pending.set(id, { resolve, reject, carried });
    dispatch(new CallEvent('vort:call', { detail: text }));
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
  PageCall call;
  if (auto parsed = parse_call_json(text)) {
    json& value = *parsed;
    if (!value.is_array() || value.size() != 3 || !value[1].is_string()) return std::nullopt;
    call.id = std::move(value[0]);
    call.command = value[1].get<std::string>();
    call.args = std::move(value[2]);
    return call;
  }
  // JSON that the reader refuses: answered under its id when the id and the
  // command can be read.
  auto outline = outline_json(text);
  if (!outline || outline->kind != JsonOutline::Kind::Array || outline->members.size() != 3) return std::nullopt;
  const auto& members = outline->members;
  if (!members[0].refusal.empty() || !members[1].refusal.empty()) return std::nullopt;
  auto command = parse_call_json(members[1].text);
  if (!command || !command->is_string()) return std::nullopt;
  call.id = parse_call_json(members[0].text).value_or(json());
  call.command = command->get<std::string>();
  call.args = json::object();
  call.args_refusal = args_refusal(call.command, members[2].text, 1);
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
    claude::append_json_string(script, key.second);
    script += ',';
    claude::append_json_string(script, batch);
    script += ");";
    deliveries.push_back({key.first, std::move(script)});
  }
  return deliveries;
}

}  // namespace kelvara_vort::surface

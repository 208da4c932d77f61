#include "bridge/protocol.hpp"

#include <map>
#include <string>

#include "base/json_text.hpp"
#include "intake/call_json.hpp"

namespace kelvara_vort::bridge {

using nlohmann::json;

std::string bridge_id_json(std::string_view id_text) {
  std::string compact;
  compact.reserve(id_text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < id_text.size(); ++i) {
    const char c = id_text[i];
    if (in_string) {
      compact += c;
      if (c == '\\' && i + 1 < id_text.size()) {
        compact += id_text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      compact += c;
      in_string = c == '"';
    }
  }
  return compact;
}

base::Result<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view line,
                                                                     std::string_view dashboard_url) {
  auto envelope = intake::read_envelope(line);
  if (!envelope) return BridgeRequestError{"null", "Request line is not valid JSON"};
  if (envelope->kind != intake::Envelope::Kind::Object) {
    return BridgeRequestError{"null", "Request must be a JSON object"};
  }

  // Of members named twice the last counts, as a JSON reader keeps it. A
  // member that cannot be read (only in a line the reader refuses) refuses
  // the line, the first of them in the line's order; `id` before any other,
  // and `args` is the intake's to refuse.
  std::map<std::string, intake::EnvelopeMember*> last;
  const intake::EnvelopeMember* unreadable = nullptr;
  for (auto& member : envelope->members) {
    if (member.key) {
      last[*member.key] = &member;
    } else if (!unreadable) {
      unreadable = &member;  // its name cannot be read
    }
  }
  for (const auto& [key, member] : last) {
    if (member->value || key == "args") continue;
    if (key == "id") return BridgeRequestError{"null", "Request member id cannot be read: " + member->why};
    if (!unreadable || member < unreadable) unreadable = member;
  }
  auto value_of = [&last](const char* key) -> json* {
    auto it = last.find(key);
    return it == last.end() || !it->second->value ? nullptr : &it->second->value->value;
  };

  BridgeRequest parsed;
  intake::Request& request = parsed.request;
  if (auto id = last.find("id"); id != last.end()) {
    parsed.id_json = bridge_id_json(id->second->text);
    request.id = std::move(id->second->value->value);
  }
  auto fail = [&parsed](std::string text) { return BridgeRequestError{parsed.id_json, std::move(text)}; };
  if (unreadable) {
    return fail((unreadable->key ? "Request member " + *unreadable->key + " cannot be read: "
                                 : std::string("A request member's name cannot be read: ")) +
                unreadable->why);
  }

  const json* cmd = value_of("cmd");
  if (!cmd || !cmd->is_string()) return fail("Request needs a string member cmd");
  request.command = cmd->get<std::string>();

  // Moved, not copied: a run's arguments can hold megabytes of attachments.
  if (auto args = last.find("args"); args != last.end()) {
    if (args->second->value) {
      request.args = std::move(*args->second->value);
    } else {
      request.args_unreadable = intake::unreadable_arguments(args->second->text);
    }
  }

  std::string url(dashboard_url);
  if (const json* page = value_of("page"); page && !page->is_null()) {
    if (!page->is_string()) return fail("Request member page must be a string");
    url = page->get<std::string>();
  }
  const intake::Page page = url == "local" ? intake::Page{.local = true, .url = {}} : intake::Page{.url = std::move(url)};
  parsed.caller.document = page;
  parsed.caller.view = page;

  parsed.caller.window_label = intake::kMainWindowLabel;
  if (const json* window = value_of("window"); window && !window->is_null()) {
    if (!window->is_string()) return fail("Request member window must be a string");
    parsed.caller.window_label = window->get<std::string>();
  }
  return parsed;
}

std::string bridge_answer_line(std::string_view id_json, bool ok, std::string_view answer_json) {
  std::string line = "{\"id\":";
  line += id_json;
  line += ok ? ",\"ok\":" : ",\"error\":";
  line += answer_json;
  line += "}\n";
  return line;
}

std::string bridge_channel_line(std::uint32_t channel, std::string_view message_json) {
  std::string line = "{\"channel\":";
  line += std::to_string(channel);
  line += ",\"message\":";
  line += message_json;
  line += "}\n";
  return line;
}

}  // namespace kelvara_vort::bridge

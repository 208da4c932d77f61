#include "bridge/protocol.hpp"

#include <map>
#include <string>

#include "claude/json_text.hpp"
#include "surface/call_json.hpp"

namespace kelvara_vort::bridge {

using nlohmann::json;

namespace {

std::variant<BridgeRequest, BridgeRequestError> from_object(json& value, std::string_view dashboard_url) {
  BridgeRequest request;
  if (auto it = value.find("id"); it != value.end()) request.id = *it;
  auto fail = [&](std::string text) { return BridgeRequestError{request.id, std::move(text)}; };

  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return fail("Request needs a string member cmd");
  request.cmd = cmd->get<std::string>();

  auto args = value.find("args");
  // Moved, not copied: a run's arguments can hold megabytes of attachments.
  request.args = args == value.end() ? json::object() : std::move(*args);

  request.caller.url = std::string(dashboard_url);
  if (auto page = value.find("page"); page != value.end() && !page->is_null()) {
    if (!page->is_string()) return fail("Request member page must be a string");
    request.caller.url = page->get<std::string>();
  }
  request.caller.local = request.caller.url == "local";
  if (request.caller.local) request.caller.url.clear();

  request.caller.window_label = "main";
  if (auto window = value.find("window"); window != value.end() && !window->is_null()) {
    if (!window->is_string()) return fail("Request member window must be a string");
    request.caller.window_label = window->get<std::string>();
  }
  return request;
}

// A line that is JSON but that the reader refuses: the request as far as its
// members can be read. Of members named twice the last counts, as in a parsed
// line.
std::variant<BridgeRequest, BridgeRequestError> from_outline(const surface::JsonOutline& outline,
                                                             std::string_view dashboard_url) {
  json value = json::object();
  const surface::OutlineMember* args = nullptr;
  const surface::OutlineMember* unreadable = nullptr;
  std::map<std::string, const surface::OutlineMember*> last;
  for (const auto& member : outline.members) {
    if (member.key) {
      last[*member.key] = &member;
    } else if (!unreadable) {
      unreadable = &member;
    }
  }
  for (const auto& [key, member] : last) {
    if (member->refusal.empty()) {
      value[key] = surface::parse_call_json(member->text).value_or(json());
    } else if (key == "id") {
      return BridgeRequestError{nullptr, "Request member id cannot be read: " + member->refusal};
    } else if (key == "args") {
      args = member;
    } else if (!unreadable || member < unreadable) {
      unreadable = member;
    }
  }
  if (unreadable) {
    std::string text = unreadable->key ? "Request member " + *unreadable->key + " cannot be read: "
                                       : std::string("A request member's name cannot be read: ");
    return BridgeRequestError{value.value("id", json()), text + unreadable->refusal};
  }
  auto parsed = from_object(value, dashboard_url);
  auto* request = std::get_if<BridgeRequest>(&parsed);
  if (request && args) {
    request->args = json::object();
    request->args_refusal = surface::args_refusal(request->cmd, args->text, 1);
  }
  return parsed;
}

}  // namespace

std::variant<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view line,
                                                                    std::string_view dashboard_url) {
  if (auto parsed = surface::parse_call_json(line)) {
    if (!parsed->is_object()) return BridgeRequestError{nullptr, "Request must be a JSON object"};
    return from_object(*parsed, dashboard_url);
  }
  auto outline = surface::outline_json(line);
  if (!outline) return BridgeRequestError{nullptr, "Request line is not valid JSON"};
  if (outline->kind != surface::JsonOutline::Kind::Object) {
    return BridgeRequestError{nullptr, "Request must be a JSON object"};
  }
  return from_outline(*outline, dashboard_url);
}

std::string bridge_answer_line(const json& id, bool ok, std::string_view answer_json) {
  std::string line = "{\"id\":";
  line += id.dump(-1, ' ', false, json::error_handler_t::replace);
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

#include "bridge/protocol.hpp"

#include "claude/json_text.hpp"
#include "surface/call_json.hpp"

namespace kelvara_vort::bridge {

using nlohmann::json;

std::variant<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view line,
                                                                    std::string_view dashboard_url) {
  auto parsed = surface::parse_call_json(line);
  if (!parsed) return BridgeRequestError{nullptr, "Request line is not valid JSON"};
  json& value = *parsed;
  if (!value.is_object()) return BridgeRequestError{nullptr, "Request must be a JSON object"};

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

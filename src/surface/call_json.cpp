#include "surface/call_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace kelvara_vort::surface {

std::optional<nlohmann::json> parse_call_json(std::string_view text) {
  using nlohmann::json;
  struct Frame {
    std::set<std::string> keys;
    bool duplicate = false;
  };
  std::vector<Frame> objects;
  bool too_deep = false;
  json::parser_callback_t watch = [&objects, &too_deep](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // Refusing at the start skips the value: it is read but never built.
        if (depth >= kMaxCallDepth) too_deep = true;
        if (too_deep) return false;
        objects.emplace_back();
        break;
      case json::parse_event_t::array_start:
        if (depth >= kMaxCallDepth) too_deep = true;
        if (too_deep) return false;
        break;
      case json::parse_event_t::key:
        if (!objects.empty()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!objects.back().keys.insert(key).second && (key == "name" || key == "data")) {
            objects.back().duplicate = true;
          }
        }
        break;
      case json::parse_event_t::object_end:
        if (!objects.empty()) {
          if (objects.back().duplicate) parsed[std::string(kDuplicateMarker)] = true;
          objects.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

}  // namespace kelvara_vort::surface

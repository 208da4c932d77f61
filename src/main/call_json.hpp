// Parsing the JSON text of a page's call. A plain JSON parser keeps the last
// of two members with the same name; a file attachment that names its `name`
// or `data` twice must be refused instead, so the parser marks such objects
// and the argument decoder rejects them.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvara_vort::shell {

// The member added to an object in which "name" or "data" appeared twice.
inline constexpr std::string_view kDuplicateMarker = "\x01vort-duplicate-member";

// Parses one JSON document; nothing when it is not valid JSON.
std::optional<nlohmann::json> parse_call_json(std::string_view text);

}  // namespace kelvara_vort::shell

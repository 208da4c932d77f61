// Parsing the JSON text of a page's call. A plain JSON parser keeps the last
// of two members with the same name; a file attachment that names its `name`
// or `data` twice must be refused instead, so the parser marks such objects
// and the argument decoder rejects them.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvara_vort::surface {

// The member added to an object in which "name" or "data" appeared twice.
inline constexpr std::string_view kDuplicateMarker = "\x01vort-duplicate-member";

// How deeply objects and arrays may nest in a call. Copying, comparing and
// writing a JSON value recurse once per level, so a document nested a
// million deep would end the process on a thread's stack; no command's
// arguments need more than a few levels.
inline constexpr int kMaxCallDepth = 512;

// Parses one JSON document; nothing when it is not valid JSON or nests
// deeper than kMaxCallDepth.
std::optional<nlohmann::json> parse_call_json(std::string_view text);

}  // namespace kelvara_vort::surface

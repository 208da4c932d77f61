// Parsing the JSON text of a page's call. A plain JSON parser keeps the last
// of two members with the same name; a file attachment that names its `name`
// or `data` twice must be refused instead, so the parser marks such objects
// and the argument decoder rejects them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A JSON text that parse_call_json refuses may still be JSON: nested too
// deep, a string with an unpaired surrogate escape ("\ud83d", which
// JSON.stringify writes for half of an emoji), a number too large for a
// double. Such a call still has an id and a command that can be read, and
// its caller waits for an answer under that id. The outline reads the
// top-level value that far and no further: its members (or elements), each
// with the reason it cannot be read, if it cannot.
struct OutlineMember {
  std::optional<std::string> key;  // an object member's name; nothing for an array element or an unreadable name
  std::string_view text;           // the value's JSON text
  std::string refusal;             // why it cannot be read; empty when it can
};
struct JsonOutline {
  enum class Kind { Object, Array, Other } kind = Kind::Other;
  std::vector<OutlineMember> members;
};

// Nothing when `text` is not JSON (bad syntax, invalid UTF-8, trailing text).
// `depth`: how deeply `text` itself is nested in the call it comes from.
std::optional<JsonOutline> outline_json(std::string_view text, int depth = 0);

// The text a call is refused with when its arguments, `args_text`, cannot be
// read: "Command <command>: invalid value for key <key>: <why>" for the first
// member of an argument object that cannot be read, else "Command <command>:
// invalid arguments: <why>".
std::string args_refusal(std::string_view command, std::string_view args_text, int depth);

}  // namespace kelvara_vort::surface

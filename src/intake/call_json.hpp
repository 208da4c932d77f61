// Reading the JSON text of a call, as a page or a vort-bridge line sends it.
//
// Two things happen here that a plain JSON reader does not do. A member name
// given twice in one object is reported beside the parsed value: the reader
// keeps the last of them, and a rule that must refuse a name given twice (an
// attachment's "name" and "data") looks the object up in the report. And a
// text that is JSON but that the reader refuses (nested too deep, a string
// with an unpaired surrogate escape such as the "\ud83d" JSON.stringify
// writes for half of an emoji, a number too large for a double) is still read
// as far as its top level: such a call has an id and a command that can be
// read, and its caller waits for an answer under that id. That is the one
// place where an id is recovered from a request that cannot be read whole.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvara_vort::intake {

// How deeply objects and arrays may nest in a call. Copying, comparing and
// writing a JSON value recurse once per level, so a document nested a
// million deep would end the process on a thread's stack; no command's
// arguments need more than a few levels.
inline constexpr int kMaxCallDepth = 512;

// The member names given more than once in the objects of one parsed value.
// Only the places on the way to such an object are kept, each once, so the
// record grows with the text, not with its depth times its repeats, and a
// lookup costs one step per level: a page can send a call full of repeated
// names and its reading still costs time in proportion to its size. A copy
// shares the record, which never changes once read.
class RepeatedKeys {
 public:
  struct Place;  // made by parse_call_json
  RepeatedKeys() = default;
  explicit RepeatedKeys(std::shared_ptr<const Place> root) : root_(std::move(root)) {}

  // The names given more than once in the object at `path`, the tokens of
  // its JSON pointer from the parsed value (array indices in decimal); each
  // once per time that object appears, in the order met.
  const std::vector<std::string>& in(std::span<const std::string> path) const;
  // The record of the member (or element) `token`, its places relative to it.
  RepeatedKeys below(std::string_view token) const;

 private:
  std::shared_ptr<const Place> root_;  // null: no name given twice anywhere
};

struct ParsedJson {
  nlohmann::json value;
  RepeatedKeys repeated_keys;

  // The names given more than once in the object at `path`.
  const std::vector<std::string>& repeated_in(std::span<const std::string> path) const {
    return repeated_keys.in(path);
  }
};

// Parses one JSON document; nothing when it is not valid JSON or nests
// deeper than kMaxCallDepth.
std::optional<ParsedJson> parse_call_json(std::string_view text);

// The top level of a request's text: an array's elements or an object's
// members, each parsed on its own, or with the reason it cannot be read.
// Read whole when the reader accepts the text; then no member is unreadable
// and an object's members come in the reader's (key) order, each key once.
// Otherwise in the text's order, a key given twice as often as it appears.
struct EnvelopeMember {
  std::optional<std::string> key;   // an object member's name; nothing for an element or an unreadable name
  std::optional<ParsedJson> value;  // nothing when it cannot be read
  std::string why;                  // why it cannot be read
  std::string_view text;            // its JSON text as written, in the text read
};
struct Envelope {
  enum class Kind { Object, Array, Other } kind = Kind::Other;
  std::vector<EnvelopeMember> members;  // none for Other
};

// Nothing when `text` is not JSON at all (bad syntax, invalid UTF-8,
// trailing text). A byte-order mark may open it, as the reader allows. The
// cost is linear in the text's size, however many names it repeats.
std::optional<Envelope> read_envelope(std::string_view text);

// Why a call's arguments cannot be read: the first member of an argument
// object that cannot be read, with its key, or why the arguments as a whole
// cannot.
struct Unreadable {
  std::optional<std::string> key;
  std::string why;

  // "Command <command>: invalid value for key <key>: <why>", or without a
  // key "Command <command>: invalid arguments: <why>".
  std::string refusal(std::string_view command) const;
};

// `text`: the JSON text of an envelope member holding a call's arguments,
// one level below the top of its request; a member read_envelope() could
// not read.
Unreadable unreadable_arguments(std::string_view text);

// The text a JSON string token stands for, each unpaired surrogate escape
// read as U+FFFD: how a name the reader refuses is still shown to its
// caller. Nothing when `token` is not one JSON string.
std::optional<std::string> read_string_lossily(std::string_view token);

}  // namespace kelvara_vort::intake

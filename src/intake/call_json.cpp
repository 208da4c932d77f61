#include "intake/call_json.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "intake/refusals.hpp"

namespace kelvara_vort::intake {

namespace {

// The repeated keys inside the member `token` of a parsed value, their
// places made relative to that member.
std::vector<RepeatedKey> below(const std::vector<RepeatedKey>& keys, std::string_view token) {
  std::vector<RepeatedKey> inside;
  for (const auto& repeated : keys) {
    if (!repeated.object.empty() && repeated.object.front() == token) {
      inside.push_back({{repeated.object.begin() + 1, repeated.object.end()}, repeated.key});
    }
  }
  return inside;
}

}  // namespace

std::vector<std::string> ParsedJson::repeated_in(std::span<const std::string> path) const {
  std::vector<std::string> keys;
  for (const auto& repeated : repeated_keys) {
    if (std::equal(repeated.object.begin(), repeated.object.end(), path.begin(), path.end())) {
      keys.push_back(repeated.key);
    }
  }
  return keys;
}

std::optional<ParsedJson> parse_call_json(std::string_view text) {
  using nlohmann::json;
  // One per open object or array: how its parent holds it, and what it has
  // seen so far.
  struct Frame {
    bool object = false;
    std::string token;  // the key or index it sits under; empty for the top
    std::string key;    // objects: the member being read
    std::size_t next_index = 0;  // arrays: the index of the next element
    std::set<std::string> keys, repeated;
  };
  std::vector<Frame> open;
  std::vector<RepeatedKey> repeated_keys;
  bool too_deep = false;
  // Counts an array's element; the token of a container that starts there.
  auto place = [&open]() -> std::string {
    if (open.empty()) return {};
    Frame& parent = open.back();
    if (parent.object) return parent.key;
    return std::to_string(parent.next_index++);
  };
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Once too deep, the document is refused: nothing after that is kept or
    // followed.
    if (too_deep) return false;
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Refusing at the start skips the value: it is read but never built.
        if (depth >= kMaxCallDepth) {
          too_deep = true;
          return false;
        }
        {
          Frame frame;
          frame.object = event == json::parse_event_t::object_start;
          frame.token = place();
          open.push_back(std::move(frame));
        }
        break;
      case json::parse_event_t::key: {
        Frame& object = open.back();
        object.key = parsed.get<std::string>();
        if (!object.keys.insert(object.key).second && object.repeated.insert(object.key).second) {
          RepeatedKey repeated{{}, object.key};
          for (std::size_t i = 1; i < open.size(); ++i) repeated.object.push_back(open[i].token);
          repeated_keys.push_back(std::move(repeated));
        }
        break;
      }
      case json::parse_event_t::value:
        if (!open.empty() && !open.back().object) ++open.back().next_index;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        open.pop_back();
        break;
    }
    return true;
  };
  json value = json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return ParsedJson{std::move(value), std::move(repeated_keys)};
}

namespace {

using nlohmann::json;

// The top level of a JSON text that parse_call_json refuses, read as far as
// it goes: its members (or elements), each with the reason it cannot be
// read, if it cannot.
struct OutlineMember {
  std::optional<std::string> key;  // an object member's name; nothing for an array element or an unreadable name
  std::string_view text;           // the value's JSON text
  std::string refusal;             // why it cannot be read; empty when it can
};
struct JsonOutline {
  Envelope::Kind kind = Envelope::Kind::Other;
  std::vector<OutlineMember> members;
};

// The JSON reader's own words for why it refuses `text`, without its
// "[json.exception.…] " prefix; empty when it accepts it.
std::string reader_refusal(std::string_view text) {
  struct Catcher final : nlohmann::json_sax<json> {
    std::string message;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const json::exception& error) override {
      message = error.what();
      return false;
    }
  } catcher;
  // The SAX reader builds nothing and keeps its nesting in a vector, so any
  // depth is safe here.
  json::sax_parse(text, &catcher);
  std::string_view message = catcher.message;
  if (message.starts_with("[json.exception.")) {
    auto end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

// The four hex digits of a \u escape at `at`, as a UTF-16 code unit.
std::optional<unsigned> hex4_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

std::string too_deep_refusal() {
  return "nested deeper than " + std::to_string(kMaxCallDepth) + " arrays and objects";
}

// A JSON scanner that accepts what the grammar accepts, at any depth, and
// notes (instead of refusing) the two things parse_call_json refuses in
// valid JSON text on its own account: nesting beyond kMaxCallDepth and
// unpaired surrogate escapes. Iterative: its stack is one byte per level.
class Outliner {
 public:
  Outliner(std::string_view text, int depth) : text_(text), depth_(depth) {}

  std::optional<JsonOutline> run() {
    JsonOutline outline;
    skip_space();
    if (at('{') || at('[')) {
      const bool object = at('{');
      outline.kind = object ? Envelope::Kind::Object : Envelope::Kind::Array;
      const char close = object ? '}' : ']';
      ++pos_;
      skip_space();
      if (at(close)) {
        ++pos_;
      } else {
        for (;;) {
          OutlineMember member;
          problem_.clear();
          if (object) {
            const std::size_t start = pos_;
            if (!string_token()) return std::nullopt;
            json name = json::parse(text_.substr(start, pos_ - start), nullptr, /*allow_exceptions=*/false);
            if (problem_.empty() && name.is_string()) member.key = name.get<std::string>();
            skip_space();
            if (!at(':')) return std::nullopt;
            ++pos_;
          }
          skip_space();
          const std::size_t start = pos_;
          if (!value(depth_ + 1)) return std::nullopt;
          member.text = text_.substr(start, pos_ - start);
          member.refusal = std::move(problem_);
          outline.members.push_back(std::move(member));
          skip_space();
          if (at(',')) {
            ++pos_;
            skip_space();
            continue;
          }
          if (!at(close)) return std::nullopt;
          ++pos_;
          break;
        }
      }
    } else if (!value(depth_)) {
      return std::nullopt;
    }
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    // Readable as far as this scanner can tell; the reader may still refuse
    // a member (a number too large for a double).
    for (auto& member : outline.members) {
      if (member.refusal.empty() && !json::accept(member.text)) member.refusal = reader_refusal(member.text);
    }
    return outline;
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  void note(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
  }

  // One value whose outermost container (if it is one) sits at `depth`.
  bool value(int depth) {
    std::vector<char> open;  // the closing bracket of each container we are in
    for (;;) {
      // A value.
      skip_space();
      if (at('{') || at('[')) {
        if (depth + static_cast<int>(open.size()) >= kMaxCallDepth) note(too_deep_refusal());
        const bool object = at('{');
        open.push_back(object ? '}' : ']');
        ++pos_;
        skip_space();
        if (at(open.back())) {
          ++pos_;
          open.pop_back();
        } else {
          if (object && !member_name()) return false;
          continue;
        }
      } else if (at('"')) {
        if (!string_token()) return false;
      } else if (at('-') || (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')) {
        if (!number()) return false;
      } else if (!literal("true") && !literal("false") && !literal("null")) {
        return false;
      }
      // After a value: commas and closing brackets until the next value.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        if (at(',')) {
          ++pos_;
          if (open.back() == '}' && !member_name()) return false;
          break;
        }
        if (!at(open.back())) return false;
        ++pos_;
        open.pop_back();
      }
    }
  }

  bool member_name() {
    skip_space();
    if (!string_token()) return false;
    skip_space();
    if (!at(':')) return false;
    ++pos_;
    return true;
  }

  bool hex4(std::size_t at, unsigned& out) const {
    auto value = hex4_at(text_, at);
    if (value) out = *value;
    return value.has_value();
  }

  bool string_token() {
    if (!at('"')) return false;
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        // JSON text is UTF-8; anything else is not JSON at all.
        if (!base::is_valid_utf8(text_.substr(start, pos_ - start))) return false;
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      if (++pos_ >= text_.size()) return false;
      const char escape = text_[pos_];
      if (escape != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) return false;
        ++pos_;
        continue;
      }
      unsigned unit = 0;
      if (!hex4(pos_ + 1, unit)) return false;
      const std::size_t escape_start = pos_ - 1;
      pos_ += 5;
      unsigned low = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF && at('\\') && pos_ + 1 < text_.size() && text_[pos_ + 1] == 'u' &&
          hex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
        pos_ += 6;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        note("a string holds an unpaired surrogate " + std::string(text_.substr(escape_start, 6)));
      }
    }
    return false;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (at('-')) ++pos_;
    if (at('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::string_view text_;
  int depth_;
  std::size_t pos_ = 0;
  std::string problem_;
};

// Nothing when `text` is not JSON (bad syntax, invalid UTF-8, trailing text).
// `depth`: how deeply `text` itself is nested in the call it comes from.
std::optional<JsonOutline> outline_json(std::string_view text, int depth) { return Outliner(text, depth).run(); }

EnvelopeMember readable(std::optional<std::string> key, ParsedJson value) {
  return {std::move(key), std::move(value), {}, {}};
}

}  // namespace

std::optional<Envelope> read_envelope(std::string_view text) {
  Envelope envelope;
  if (auto parsed = parse_call_json(text)) {
    // Read whole: the members are moved out, never copied (a run's
    // arguments can hold megabytes of attachments).
    json& value = parsed->value;
    if (value.is_array()) {
      envelope.kind = Envelope::Kind::Array;
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string token = std::to_string(i);
        envelope.members.push_back(
            readable(std::nullopt, {std::move(value[i]), below(parsed->repeated_keys, token)}));
      }
    } else if (value.is_object()) {
      envelope.kind = Envelope::Kind::Object;
      for (auto& [key, member] : value.items()) {
        envelope.members.push_back(readable(key, {std::move(member), below(parsed->repeated_keys, key)}));
      }
    }
    return envelope;
  }
  auto outline = outline_json(text, 0);
  if (!outline) return std::nullopt;
  envelope.kind = outline->kind;
  for (auto& member : outline->members) {
    if (member.refusal.empty()) {
      // The outline found nothing the reader would refuse in it.
      envelope.members.push_back(
          readable(std::move(member.key), parse_call_json(member.text).value_or(ParsedJson{})));
    } else {
      envelope.members.push_back({std::move(member.key), std::nullopt, std::move(member.refusal), member.text});
    }
  }
  return envelope;
}

Unreadable unreadable_arguments(std::string_view text) {
  if (auto outline = outline_json(text, 1)) {
    for (auto& member : outline->members) {
      if (member.refusal.empty()) continue;
      if (outline->kind == Envelope::Kind::Object && member.key) return {std::move(member.key), std::move(member.refusal)};
      return {std::nullopt, std::move(member.refusal)};
    }
  }
  std::string why = reader_refusal(text);
  return {std::nullopt, why.empty() ? "they cannot be read" : std::move(why)};
}

std::optional<std::string> read_string_lossily(std::string_view token) {
  // Each unpaired surrogate escape becomes the escape of U+FFFD; then the
  // reader does the rest, so that every other escape means what it always
  // means.
  std::string mended;
  mended.reserve(token.size());
  for (std::size_t i = 0; i < token.size();) {
    if (token[i] != '\\' || i + 1 >= token.size()) {
      mended += token[i++];
      continue;
    }
    if (token[i + 1] != 'u') {
      mended.append(token.substr(i, 2));
      i += 2;
      continue;
    }
    auto unit = hex4_at(token, i + 2);
    if (!unit) return std::nullopt;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && token.substr(i + 6, 2) == "\\u") {
      if (auto low = hex4_at(token, i + 8); low && *low >= 0xDC00 && *low <= 0xDFFF) {
        mended.append(token.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      mended += "\\ufffd";
    } else {
      mended.append(token.substr(i, 6));
    }
    i += 6;
  }
  json value = json::parse(mended, nullptr, /*allow_exceptions=*/false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string Unreadable::refusal(std::string_view command) const {
  return key ? invalid_value_refusal(command, *key, why) : invalid_arguments_refusal(command, why);
}

}  // namespace kelvara_vort::intake

#include "intake/call_json.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "intake/refusals.hpp"

namespace kelvara_vort::intake {

// One object or array on the way to an object that gave a name twice.
struct RepeatedKeys::Place {
  std::vector<std::string> keys;  // given twice here
  std::map<std::string, std::shared_ptr<Place>, std::less<>> below;
};

const std::vector<std::string>& RepeatedKeys::in(std::span<const std::string> path) const {
  static const std::vector<std::string> kNone;
  const Place* place = root_.get();
  for (const std::string& token : path) {
    if (!place) break;
    auto next = place->below.find(token);
    place = next == place->below.end() ? nullptr : next->second.get();
  }
  return place ? place->keys : kNone;
}

RepeatedKeys RepeatedKeys::below(std::string_view token) const {
  if (!root_) return {};
  auto next = root_->below.find(token);
  return next == root_->below.end() ? RepeatedKeys() : RepeatedKeys(next->second);
}

namespace {

using nlohmann::json;

// Builds a call's value from the reader's events, as nlohmann-json's own
// builder does, and notes on the way the names given twice and nesting too
// deep. Its own because the library's builder with a callback, the one that
// could do both, looks through a container's members each time one of them
// ends: a call of many small objects would cost time in the square of its
// size.
class CallBuilder final : public nlohmann::json_sax<json> {
 public:
  bool too_deep() const { return too_deep_; }
  ParsedJson take() { return ParsedJson{std::move(root_), RepeatedKeys(std::move(record_))}; }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& object = open_.back();
    auto& members = object.value->get_ref<json::object_t&>();
    auto [member, added] = members.try_emplace(name);
    // The reader keeps the last value of a name given twice.
    if (!added && object.repeated.insert(name).second) innermost_place().keys.push_back(name);
    member_ = &member->second;
    member_name_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

 private:
  // One per open object or array: where it is, and the names it has given
  // twice so far.
  struct Frame {
    json* value = nullptr;
    std::string token;  // the key or index it sits under; empty for the top
    std::set<std::string, std::less<>> repeated;
    std::shared_ptr<RepeatedKeys::Place> place;  // once something in it gave a name twice
  };

  // Where the next value goes, and the token it sits under.
  json* slot(std::string* token) {
    if (open_.empty()) return &root_;
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<json::array_t&>();
      if (token) *token = std::to_string(elements.size());
      return &elements.emplace_back();
    }
    if (token) *token = member_name_;
    return member_;
  }

  template <class Value>
  bool add(Value&& value) {
    *slot(nullptr) = json(std::forward<Value>(value));
    return true;
  }

  bool open(json::value_t kind) {
    // Refused before it is built; the reader stops there.
    if (open_.size() >= static_cast<std::size_t>(kMaxCallDepth)) {
      too_deep_ = true;
      return false;
    }
    Frame frame;
    frame.value = slot(&frame.token);
    *frame.value = json(kind);
    open_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // The record's place of the innermost open object, made (with those on
  // the way to it still missing) when first needed: each open container is
  // given one at most once, so a name given twice costs a step or two, not
  // a step per level.
  RepeatedKeys::Place& innermost_place() {
    std::size_t made = open_.size();
    while (made > 0 && !open_[made - 1].place) --made;
    if (made == 0) {
      if (!record_) record_ = std::make_shared<RepeatedKeys::Place>();
      open_[0].place = record_;
      made = 1;
    }
    for (; made < open_.size(); ++made) {
      // A name given twice holds two objects under one token: the names
      // they repeat go to one place.
      auto& below = open_[made - 1].place->below[open_[made].token];
      if (!below) below = std::make_shared<RepeatedKeys::Place>();
      open_[made].place = below;
    }
    return *open_.back().place;
  }

  json root_;
  std::vector<Frame> open_;
  json* member_ = nullptr;    // the value of the object member being read
  std::string member_name_;
  std::shared_ptr<RepeatedKeys::Place> record_;
  bool too_deep_ = false;
};

}  // namespace

std::optional<ParsedJson> parse_call_json(std::string_view text) {
  CallBuilder builder;
  if (!json::sax_parse(text, &builder) || builder.too_deep()) return std::nullopt;
  return builder.take();
}

namespace {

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

// UTF-8's encoding of U+FEFF.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A JSON scanner that accepts what the grammar accepts, at any depth, and
// notes (instead of refusing) the two things parse_call_json refuses in
// valid JSON text on its own account: nesting beyond kMaxCallDepth and
// unpaired surrogate escapes. Iterative: its stack is one byte per level.
class Outliner {
 public:
  Outliner(std::string_view text, int depth) : text_(text), depth_(depth) {}

  std::optional<JsonOutline> run() {
    JsonOutline outline;
    // A byte-order mark may open the text, as the reader allows: one rule
    // for both, so that such a call's id is found whichever reads it.
    if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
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
// The members' refusals are the scanner's own (nesting, surrogates) only.
std::optional<JsonOutline> scan_json(std::string_view text, int depth) { return Outliner(text, depth).run(); }

// The reader's own refusal of a member the scan found nothing in (a number
// too large for a double).
void add_reader_refusal(OutlineMember& member) {
  if (member.refusal.empty() && !json::accept(member.text)) member.refusal = reader_refusal(member.text);
}

// scan_json(), with the reader's refusals.
std::optional<JsonOutline> outline_json(std::string_view text, int depth) {
  auto outline = scan_json(text, depth);
  if (outline) {
    for (auto& member : outline->members) add_reader_refusal(member);
  }
  return outline;
}

EnvelopeMember readable(std::optional<std::string> key, ParsedJson value, std::string_view text) {
  return {std::move(key), std::move(value), {}, text};
}

// The members of the whole text read, with their texts from its scan.
// Nothing when the two disagree on what the members are.
std::optional<Envelope> members_of(ParsedJson& parsed, const JsonOutline& outline) {
  Envelope envelope;
  envelope.kind = outline.kind;
  // The members are moved out, never copied (a run's arguments can hold
  // megabytes of attachments).
  json& value = parsed.value;
  if (value.is_array()) {
    if (value.size() != outline.members.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      envelope.members.push_back(readable(std::nullopt, {std::move(value[i]), parsed.repeated_keys.below(std::to_string(i))},
                                          outline.members[i].text));
    }
  } else if (value.is_object()) {
    // The reader keeps the last of a name given twice; so do the texts.
    std::map<std::string_view, std::string_view> texts;
    for (const auto& member : outline.members) {
      if (!member.key) return std::nullopt;
      texts[*member.key] = member.text;
    }
    if (texts.size() != value.size()) return std::nullopt;
    for (auto& [key, member] : value.items()) {
      auto text = texts.find(key);
      if (text == texts.end()) return std::nullopt;
      envelope.members.push_back(readable(key, {std::move(member), parsed.repeated_keys.below(key)}, text->second));
    }
  }
  return envelope;
}

}  // namespace

std::optional<Envelope> read_envelope(std::string_view text) {
  // The scan finds the members' texts and what the reader would refuse on
  // nesting or surrogates, and builds nothing; the reader then reads the
  // whole text at once where it can.
  auto outline = scan_json(text, 0);
  if (!outline) return std::nullopt;
  const bool scan_refused = std::any_of(outline->members.begin(), outline->members.end(),
                                        [](const OutlineMember& member) { return !member.refusal.empty(); });
  if (!scan_refused) {
    if (auto parsed = parse_call_json(text)) {
      if (auto envelope = members_of(*parsed, *outline)) return envelope;
    }
  }
  // Member by member, each with why it cannot be read.
  Envelope envelope;
  envelope.kind = outline->kind;
  for (auto& member : outline->members) {
    add_reader_refusal(member);
    if (member.refusal.empty()) {
      envelope.members.push_back(
          readable(std::move(member.key), parse_call_json(member.text).value_or(ParsedJson{}), member.text));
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

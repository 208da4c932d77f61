#include "surface/call_json.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "claude/utf8.hpp"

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

namespace kelvara_vort::surface {

namespace {

using nlohmann::json;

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
      outline.kind = object ? JsonOutline::Kind::Object : JsonOutline::Kind::Array;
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
    if (at + 4 > text_.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text_[i];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return false;
      out = out * 16 + digit;
    }
    return true;
  }

  bool string_token() {
    if (!at('"')) return false;
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        // JSON text is UTF-8; anything else is not JSON at all.
        if (!claude::is_valid_utf8(text_.substr(start, pos_ - start))) return false;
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

}  // namespace

std::optional<JsonOutline> outline_json(std::string_view text, int depth) { return Outliner(text, depth).run(); }

std::string args_refusal(std::string_view command, std::string_view args_text, int depth) {
  std::string text = "Command " + std::string(command) + ": ";
  auto outline = outline_json(args_text, depth);
  if (outline) {
    for (const auto& member : outline->members) {
      if (member.refusal.empty()) continue;
      if (outline->kind == JsonOutline::Kind::Object && member.key) {
        return text + "invalid value for key " + *member.key + ": " + member.refusal;
      }
      return text + "invalid arguments: " + member.refusal;
    }
  }
  std::string why = reader_refusal(args_text);
  return text + "invalid arguments: " + (why.empty() ? "they cannot be read" : why);
}

}  // namespace kelvara_vort::surface

#include "claude/stream_translator.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

#include "claude/json_text.hpp"

namespace kelvara_vort::claude {

namespace {

constexpr std::string_view kInputDeltaMarker = "\"input_json_delta\"";
constexpr std::string_view kTextDeltaMarker = "\"text_delta\"";

// Every line of a run's output is searched for both markers, so the search
// is a measurable share of the reader's time: Horspool's skip table, built
// once, jumps about a marker's length per step over the JSON around it.
class MarkerSearch {
 public:
  explicit constexpr MarkerSearch(std::string_view marker) : marker_(marker) {
    for (auto& s : skip_) s = marker.size();
    for (std::size_t i = 0; i + 1 < marker.size(); ++i) {
      skip_[static_cast<unsigned char>(marker[i])] = marker.size() - 1 - i;
    }
  }

  bool found_in(std::string_view text) const {
    const std::size_t m = marker_.size();
    const char last = marker_[m - 1];
    for (std::size_t at = 0; at + m <= text.size();) {
      const char c = text[at + m - 1];
      if (c == last && std::memcmp(text.data() + at, marker_.data(), m - 1) == 0) return true;
      at += skip_[static_cast<unsigned char>(c)];
    }
    return false;
  }

 private:
  std::string_view marker_;
  std::size_t skip_[256]{};
};

constexpr MarkerSearch kInputDelta(kInputDeltaMarker);
constexpr MarkerSearch kTextDelta(kTextDeltaMarker);

// The string at /event/delta/text, or nothing. Pointer tokens that are not
// array indices never match inside arrays, so only objects are walked.
std::optional<std::string> delta_text(std::string_view line) {
  auto document = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  nlohmann::json* node = &document;
  for (const char* key : {"event", "delta", "text"}) {
    if (!node->is_object()) return std::nullopt;
    auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
  }
  if (!node->is_string()) return std::nullopt;
  return std::move(node->get_ref<std::string&>());
}

}  // namespace

StreamTranslator::StreamTranslator(EventChannel& channel, Nanos start)
    : channel_(channel), last_progress_(start - 1'000'000'000), last_text_(start) {}

void StreamTranslator::line(std::string_view line, Nanos now) {
  if (kInputDelta.found_in(line)) {
    input_bytes_ += line.size();
    if (now - last_progress_ >= kProgressInterval) {
      last_progress_ = now;
      send_progress();
    }
    return;
  }
  if (kTextDelta.found_in(line)) {
    if (auto text = delta_text(line)) {
      batch_ += *text;
      if (now - last_text_ >= kTextInterval) {
        flush();
        last_text_ = now;
      }
      return;
    }
  }
  flush();
  channel_.send_string(line);
}

void StreamTranslator::flush() {
  if (batch_.empty()) return;
  std::string message = "{\"text\":";
  append_json_string(message, batch_);
  message += ",\"type\":\"vort_text\"}";
  batch_.clear();
  channel_.send_string(message);
}

void StreamTranslator::send_progress() {
  std::string message = "{\"type\":\"vort_progress\",\"chars\":";
  message += std::to_string(input_bytes_);
  message += '}';
  channel_.send_string(message);
}

}  // namespace kelvara_vort::claude

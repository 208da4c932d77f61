#include "claude/stream_translator.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace kelvara_vort::claude {

namespace {

constexpr std::string_view kInputDeltaMarker = "\"input_json_delta\"";
constexpr std::string_view kTextDeltaMarker = "\"text_delta\"";

// Every line of a run's output is searched for both markers, with a skip
// table built once per marker. The standard library's Horspool searcher
// found them faster on the tool's recorded lines than the table of our own
// it replaced (bench/README.md).
class MarkerSearch {
 public:
  explicit MarkerSearch(std::string_view marker) : searcher_(marker.begin(), marker.end()) {}

  bool found_in(std::string_view text) const {
    return std::search(text.begin(), text.end(), searcher_) != text.end();
  }

 private:
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher_;
};

const MarkerSearch kInputDelta(kInputDeltaMarker);
const MarkerSearch kTextDelta(kTextDeltaMarker);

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

StreamTranslator::StreamTranslator(EventChannel& channel, base::Nanos start)
    : channel_(channel), last_progress_(start - 1'000'000'000), last_text_(start) {}

void StreamTranslator::line(std::string_view line, base::Nanos now) {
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
  base::append_json_string(message, batch_);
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

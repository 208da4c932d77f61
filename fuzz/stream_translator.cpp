// The line splitter and the stream translator with any bytes, read in chunks
// of any size.
//
// Input: four bytes that seed the chunk sizes, then the tool's output. The
// output is translated twice: as one read, and in the chunks the seed picks
// (mostly small, some whole pipe buffers). Time moves with the lines, not
// the reads, as it would for a tool that takes its time per line; so the
// messages must not depend on where the reads split the output at all. The
// lines themselves are compared with a plain split of the whole output, and
// the messages must keep the translator's promises: no empty text, a
// progress count that only grows, no input-delta line passed on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_reader.hpp"
#include "base/utf8.hpp"
#include "claude/stream_translator.hpp"
#include "fuzz_check.hpp"

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;

namespace {

class Recorder final : public EventChannel {
 public:
  void send(std::string json) override { messages.push_back(std::move(json)); }
  std::vector<std::string> messages;
};

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  bool stopped = false;  // an invalid line ended the reading
};

// Up to 0.4 s per line, from the line's own bytes: text batches and progress
// both go out early, late and in between.
Nanos time_for(std::string_view line, std::size_t index) {
  std::uint64_t h = index * 0x9E3779B97F4A7C15ULL + line.size();
  for (std::size_t i = 0; i < line.size() && i < 16; ++i) h = h * 131 + static_cast<unsigned char>(line[i]);
  return static_cast<Nanos>(h % 400) * 1'000'000;
}

template <class NextChunk>
Outcome translate(std::string_view output, NextChunk&& next_chunk) {
  Outcome outcome;
  Nanos now = 1'000'000'000'000;
  Recorder channel;
  StreamTranslator translator(channel, now);
  LineSplitter splitter;
  auto on_line = [&](std::string_view line) {
    now += time_for(line, outcome.lines.size());
    outcome.lines.emplace_back(line);
    translator.line(line, now);
  };
  while (!output.empty()) {
    std::size_t n = std::min(next_chunk(), output.size());
    if (!splitter.feed(output.substr(0, n), on_line)) {
      outcome.stopped = true;
      break;
    }
    output.remove_prefix(n);
  }
  if (!outcome.stopped) outcome.stopped = !splitter.finish(on_line);
  translator.flush();
  outcome.messages = std::move(channel.messages);
  return outcome;
}

// The lines of `output` by the plain rule: split at "\n", drop one "\r"
// before it, keep a last line without "\n", stop before the first line that
// is not UTF-8.
Outcome split_plainly(std::string_view output) {
  Outcome outcome;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      outcome.stopped = true;
      break;
    }
    outcome.lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return outcome;
}

void check_messages(const std::vector<std::string>& messages) {
  std::uint64_t last_count = 0;
  for (const std::string& json : messages) {
    // Each message is one JSON string with UTF-8 content.
    FUZZ_CHECK(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    FUZZ_CHECK(is_valid_utf8(json));
    FUZZ_CHECK(json != R"("{\"text\":\"\",\"type\":\"vort_text\"}")");
    FUZZ_CHECK(json.find("\\\"input_json_delta\\\"") == std::string::npos);
    constexpr std::string_view progress = R"("{\"type\":\"vort_progress\",\"chars\":)";
    if (json.starts_with(progress)) {
      std::uint64_t count = std::stoull(json.substr(progress.size()));
      FUZZ_CHECK(count > 0 && count >= last_count);
      last_count = count;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed;
  std::memcpy(&seed, data, 4);
  std::string_view output(reinterpret_cast<const char*>(data) + 4, size - 4);

  Outcome whole = translate(output, [] { return std::string_view::npos; });
  Outcome chunked = translate(output, [&seed]() -> std::size_t {
    seed = seed * 1664525u + 1013904223u;
    std::uint32_t pick = seed >> 8;
    return pick % 16 == 0 ? kReadBufferSize : 1 + pick % 24;
  });
  Outcome plain = split_plainly(output);

  FUZZ_CHECK(whole.lines == plain.lines);
  FUZZ_CHECK(whole.stopped == plain.stopped);
  FUZZ_CHECK(chunked.lines == whole.lines);
  FUZZ_CHECK(chunked.stopped == whole.stopped);
  FUZZ_CHECK(chunked.messages == whole.messages);
  check_messages(whole.messages);
  return 0;
}

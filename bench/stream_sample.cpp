#include "stream_sample.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace vort_bench {

namespace {

// A fixed pseudo-random sequence, so that every run measures the same bytes.
class Sequence {
 public:
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }

 private:
  std::uint32_t state_ = 12345;
};

const char* const kWords[] = {"Ahoj", "stránku", "upravím", "podle", "zadání", "a", "uložím", "ji", "do",
                              "VORTu", "nástrojem", "save_page", "—", "hotovo", "za", "chvíli", "příště"};
const char* const kCode[] = {"<section class=\\\"hero\\\">", "<h1>Kelvara</h1>", "  <p>Nabídka 2024</p>",
                             "function render(items) {", "  return items.map((i) => `<li>${i}</li>`);", "}",
                             ".hero { display: grid; gap: 1rem; }", "</section>"};

std::string text_delta(Sequence& seq) {
  std::string text;
  for (std::size_t i = 0, n = seq.between(1, 3); i < n; ++i) {
    text += kWords[seq.next() % std::size(kWords)];
    text += ' ';
  }
  std::string line = R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)";
  kelvara_vort::base::append_json_string(line, text);
  line += R"(}},"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","parent_tool_use_id":null,"uuid":"5f1c2a8e-3b7d-4c1e-9a0f-6d2b8e4c7a91"})";
  return line;
}

std::string input_delta(Sequence& seq) {
  // partial_json is JSON text inside a JSON string: escaped twice.
  std::string partial;
  while (partial.size() < seq.between(150, 350)) {
    partial += kCode[seq.next() % std::size(kCode)];
    partial += "\\\\n";
  }
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":")" +
         partial + R"("}},"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","parent_tool_use_id":null,"uuid":"5f1c2a8e-3b7d-4c1e-9a0f-6d2b8e4c7a91"})";
}

std::string padded(std::string head, std::size_t size) {
  std::string line = std::move(head);
  line += R"(,"pad":")";
  line.append(size > line.size() + 3 ? size - line.size() - 3 : 0, 'x');
  line += "\"}";
  return line;
}

void append_session(std::string& out, Sequence& seq) {
  auto add = [&out](const std::string& line) {
    out += line;
    out += '\n';
  };
  add(padded(R"({"type":"system","subtype":"init","cwd":"/home/zakaznik/.local/share/cz.kelvara.vort/claude","tools":["WebSearch","WebFetch","mcp__vort__save_page"])", 900));
  for (int turn = 0; turn < 3; ++turn) {
    add(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"msg_01","role":"assistant","content":[]}}})");
    for (std::size_t i = 0, n = seq.between(40, 120); i < n; ++i) add(text_delta(seq));
    add(padded(R"({"type":"assistant","message":{"id":"msg_01","role":"assistant","content":[{"type":"text","text":"…"}]})", 1200));
    add(R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"tool_use","name":"mcp__vort__save_page","input":{}}}})");
    for (std::size_t i = 0, n = seq.between(1500, 4000); i < n; ++i) add(input_delta(seq));
    add(R"({"type":"stream_event","event":{"type":"content_block_stop","index":1}})");
    add(padded(R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01","content":"uloženo"}]})", 500));
  }
  add(padded(R"({"type":"result","subtype":"success","is_error":false,"num_turns":3,"result":"Hotovo.")", 700));
}

// Every line the tool wrote to its standard output in the devkit's
// recordings; with `input_deltas`, only its input-delta lines.
std::vector<std::string> recorded_lines(bool input_deltas) {
  std::vector<std::string> lines;
  for (const char* name : {"cancelled", "mcp-tool-call", "model-error", "not-signed-in", "sign-in", "studio-answer",
                           "text-answer"}) {
    const std::string path = std::string(VORT_BENCH_RECORDINGS) + "/" + name + ".jsonl";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    for (std::string entry; std::getline(in, entry);) {
      auto line = nlohmann::json::parse(entry).value("out", std::string());
      if (!line.empty() && (!input_deltas || line.find(R"("input_json_delta")") != std::string::npos)) {
        lines.push_back(std::move(line));
      }
    }
  }
  return lines;
}

}  // namespace

std::string make_stream(StreamMix mix, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 1'000'000);
  Sequence seq;
  if (mix == StreamMix::Recorded || mix == StreamMix::RecordedInputDeltas) {
    // Drawn at random, so that the branch predictor cannot learn one
    // recording's few hundred lines by heart.
    const auto lines = recorded_lines(mix == StreamMix::RecordedInputDeltas);
    while (out.size() < bytes) {
      out += lines[seq.next() % lines.size()];
      out += '\n';
    }
    return out;
  }
  while (out.size() < bytes) {
    if (mix == StreamMix::Realistic) {
      append_session(out, seq);
    } else {
      out += input_delta(seq);
      out += '\n';
    }
  }
  return out;
}

std::size_t count_lines(const std::string& stream) {
  return static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
}

}  // namespace vort_bench

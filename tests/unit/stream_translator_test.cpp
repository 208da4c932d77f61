#include "claude/stream_translator.hpp"

#include <gtest/gtest.h>

#include "support/recording_channel.hpp"

namespace {

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;

constexpr Nanos kMs = 1'000'000;

std::string text_delta(const std::string& text) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
         json_string(text) + "}}}";
}
std::string input_delta(const std::string& partial) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":)" +
         json_string(partial) + "}}}";
}
std::string progress(std::uint64_t chars) { return "{\"type\":\"vort_progress\",\"chars\":" + std::to_string(chars) + "}"; }
std::string text(const std::string& t) { return "{\"text\":" + json_string(t) + ",\"type\":\"vort_text\"}"; }

class Translator : public ::testing::Test {
 protected:
  // Feeds `line` when the clock reads `ms` after the translator's start.
  void at(Nanos ms, const std::string& line) { translator_.line(line, kStart + ms * kMs); }
  std::vector<std::string> sent() const { return channel_.strings(); }

  static constexpr Nanos kStart = 1'000 * kMs;  // any monotonic reading
  vort_test::RecordingChannel channel_;
  StreamTranslator translator_{channel_, kStart};
};

TEST_F(Translator, ProgressFirstAtOnceThenAtMostEvery500ms) {
  const std::string line = input_delta("{\"html\":\"<p>");
  const auto n = line.size();
  at(0, line);
  at(100, line);
  at(499, line);
  at(500, line);  // exactly 500 ms after the last progress counts
  at(600, line);
  at(1000, line);
  EXPECT_EQ(sent(), (std::vector<std::string>{progress(n), progress(4 * n), progress(6 * n)}));
  EXPECT_EQ(translator_.input_bytes(), 6 * n);
}

TEST_F(Translator, TextIsBatchedFor150msFromTheStart) {
  at(0, text_delta("Ahoj"));
  at(149, text_delta(", "));
  EXPECT_TRUE(sent().empty());
  at(150, text_delta("světe"));  // exactly 150 ms: the batch goes
  at(200, text_delta("!"));
  at(299, text_delta("?"));
  EXPECT_EQ(sent(), (std::vector<std::string>{text("Ahoj, světe")}));
  translator_.flush();
  translator_.flush();
  EXPECT_EQ(sent(), (std::vector<std::string>{text("Ahoj, světe"), text("!?")}));
}

TEST_F(Translator, OtherLinesFlushTheBatchFirstWithoutResettingTheTimer) {
  at(10, text_delta("a"));
  at(20, "");
  at(30, R"({"type":"assistant"})");
  at(40, text_delta("b"));
  at(150, text_delta("c"));  // 150 ms after the start, not after the flush
  EXPECT_EQ(sent(), (std::vector<std::string>{text("a"), "", R"({"type":"assistant"})", text("bc")}));
}

TEST_F(Translator, ProgressDoesNotFlushText) {
  at(10, text_delta("před"));
  at(20, input_delta("x"));
  EXPECT_EQ(sent(), (std::vector<std::string>{progress(input_delta("x").size())}));
  translator_.flush();
  EXPECT_EQ(sent().back(), text("před"));
}

TEST_F(Translator, UnusableTextDeltaLinesAreForwardedUnchanged) {
  const std::vector<std::string> lines = {
      R"({"type":"text_delta")",                                          // not JSON
      R"({"event":{"delta":{"type":"text_delta"}}})",                     // no text
      R"({"event":{"delta":{"type":"text_delta","text":7}}})",            // not a string
      R"({"event":[{"delta":{"type":"text_delta","text":"x"}}]})",        // array on the way
      R"({"event":{"delta":{"type":"text_delta","text":"x"}}} trailing)", // more than one document
  };
  at(0, text_delta("kept"));
  for (const auto& line : lines) at(1, line);
  std::vector<std::string> expected = {text("kept")};
  expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(sent(), expected);
}

TEST_F(Translator, ALineWithBothMarkersIsAnInputDelta) {
  const std::string both = R"({"delta":{"type":"input_json_delta","partial_json":"\"text_delta\""}})";
  at(0, both);
  at(1, R"("input_json_delta")");  // any line holding the quoted marker, JSON or not
  EXPECT_EQ(sent(), (std::vector<std::string>{progress(both.size())}));
  EXPECT_EQ(translator_.input_bytes(), both.size() + 18);
  // Without quotes around it the word is just text.
  at(2, "input_json_delta");
  EXPECT_EQ(sent().back(), "input_json_delta");
}

TEST_F(Translator, TheMarkerCountsWhereverItSits) {
  const std::string marker = R"("input_json_delta")";
  // Near misses that share the marker's ends or most of it, then the marker
  // at the start, at the end, alone, and right after a near miss.
  const std::string misses[] = {R"("input_json_delt")", R"("input_json_deltax")", R"(input_json_delta")",
                                R"("input_json_delta)", R"(""input_json_delt"a")", ""};
  std::uint64_t counted = 0;
  Nanos ms = 0;
  for (const std::string& miss : misses) {
    at(++ms, miss + "}");
    EXPECT_EQ(translator_.input_bytes(), counted) << miss;
    for (const std::string& line : {marker, marker + "}", "{" + marker, miss + marker, miss + "x" + marker + miss}) {
      at(++ms, line);
      counted += line.size();
      EXPECT_EQ(translator_.input_bytes(), counted) << line;
    }
  }
}

TEST_F(Translator, NeverSendsAnEmptyText) {
  at(200, text_delta(""));
  at(201, "x");
  translator_.flush();
  EXPECT_EQ(sent(), (std::vector<std::string>{"x"}));
  // The empty delta still restarted the 150 ms window.
  at(300, text_delta("a"));
  at(351, text_delta("b"));
  EXPECT_EQ(sent(), (std::vector<std::string>{"x", text("ab")}));
}

TEST_F(Translator, MessagesAreJsonStringsWithExactContent) {
  at(0, input_delta(""));
  at(1, text_delta("\"č\"\n\\\u0001"));
  at(2, "{\"a\": 1}\r");
  const auto raw = channel_.raw();
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0], json_string(progress(input_delta("").size())));
  EXPECT_EQ(sent()[1], R"({"text":"\"č\"\n\\\u0001","type":"vort_text"})");
  EXPECT_EQ(raw[1], R"("{\"text\":\"\\\"č\\\"\\n\\\\\\u0001\",\"type\":\"vort_text\"}")");
  EXPECT_EQ(raw[2], R"("{\"a\": 1}\r")");
}

}  // namespace

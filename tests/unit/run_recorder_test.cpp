/*
 * Checks how a run's output becomes a recording of one JSON object per line, first in memory and
 * then on disk. RecordingText is given lines with explicit times in nanoseconds and hands back the
 * header and entries through take(). record_runs() puts the same format into files: it returns a
 * factory, the factory makes a tap for a run, and the tap accepts lines until ended() finishes the
 * recording. The disk tests move time through ManualClock, which has to outlive the taps that read
 * it.
 */
#include "page/run_recorder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using namespace kelvara_vort;
using page::RecordingText;

class ManualClock final : public base::Clock {
 public:
  base::Nanos now() const override { return now_; }
  // Time stands still between calls, so two entries after one set_ms() are exactly 0 ms apart. 12
  // becomes 12'000'000 ns.
  void set_ms(double ms) { now_ = static_cast<base::Nanos>(ms * 1'000'000); }

 private:
  base::Nanos now_ = 0;
};

// The redaction case also feeds this text without its last character and expects it back
// untouched, so a change here has to be repeated there.
constexpr std::string_view kToken = "vort_tok-2f9c.ABCDEFGHIJ_0123456789";

// Tied to the constructor arguments in the loop below: id 4 gives "Run 4", 1.3.0 goes into the
// description, and studio = false gives the kind "standard".
constexpr std::string_view kStandardHeader =
    R"({"vort_recording":1,"name":"run-1","description":"Run 4 of Kelvara VORT 1.3.0, recorded with --record-runs.","request":{"command":"claude_run","kind":"standard"}})"
    "\n";

TEST(RecordingText, EntriesInTheDevkitsFormat) {
  struct Entry {
    const char* stream;  // "out", "err" or "exit"
    double at_ms;        // since the run started
    std::string line;    // for "exit": the code, or "" for none
  };
  // Waits are differences between rounded times since the start, so rounding errors do not pile
  // up. In the first case 0.4, 1.6, 2.4, 1002.5 and 1003 ms round to 0, 2, 2, 1003 and 1003, which
  // gives waits of 0, 2, 0, 1001 and 0; they add up to 1003.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string expected;  // after the header
  } cases[] = {
      {"each entry counts from the one before, in whole milliseconds that add up",
       {{"out", 0.4, "a"}, {"out", 1.6, "b"}, {"err", 2.4, "c"}, {"out", 1002.5, "d"}, {"exit", 1003, "0"}},
       R"({"ms":0,"out":"a"})" "\n" R"({"ms":2,"out":"b"})" "\n" R"({"ms":0,"err":"c"})" "\n"
       R"({"ms":1001,"out":"d"})" "\n" R"({"ms":0,"exit":0})" "\n"},
      {"a tool that was stopped ends with null; no line at all is fine",
       {{"exit", 250, ""}},
       R"({"ms":250,"exit":null})" "\n"},
      {"lines are JSON strings, whatever they hold",
       {{"out", 1, R"({"type":"text","text":"Dobrý \"den\"\n"})"}, {"err", 1, "tab\there \x01"}, {"exit", 1, "1"}},
       R"({"ms":1,"out":"{\"type\":\"text\",\"text\":\"Dobrý \\\"den\\\"\\n\"}"})" "\n"
       R"({"ms":0,"err":"tab\there \u0001"})" "\n" R"({"ms":0,"exit":1})" "\n"},
      {"the token, wherever the tool prints it, is never written",
       {{"err", 5, "Bearer " + std::string(kToken) + " refused; " + std::string(kToken)},
        {"out", 6, std::string(kToken) + std::string(kToken)},
        {"out", 7, "vort_tok-2f9c.ABCDEFGHIJ_012345678 is one short"},
        {"exit", 8, "1"}},
       R"({"ms":5,"err":"Bearer ${VORT_TOKEN} refused; ${VORT_TOKEN}"})" "\n"
       R"({"ms":1,"out":"${VORT_TOKEN}${VORT_TOKEN}"})" "\n"
       R"({"ms":1,"out":"vort_tok-2f9c.ABCDEFGHIJ_012345678 is one short"})" "\n" R"({"ms":1,"exit":1})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingText text("run-1", "1.3.0", {.id = 4, .studio = false, .token = kToken}, 0);
    for (const auto& e : c.entries) {
      const auto at = static_cast<base::Nanos>(e.at_ms * 1'000'000);
      if (std::string_view(e.stream) == "exit") {
        // std::stoi throws on text without digits, so a missing code has to be turned into nullopt
        // before it is reached.
        text.exit(e.line.empty() ? std::nullopt : std::optional<int>(std::stoi(e.line)), at);
      } else if (std::string_view(e.stream) == "out") {
        text.out_line(e.line, at);
      } else {
        text.err_line(e.line, at);
      }
    }
    EXPECT_EQ(text.take(), std::string(kStandardHeader) + c.expected);
    // take() hands over the text and empties the buffer, so this check only holds after it.
    EXPECT_EQ(text.pending(), 0u);
  }
}

TEST(RecordingText, AStudioRunSaysSoAndHasNoTokenToHide) {
  RecordingText text("run-20261219-165727-2", "1.3.0", {.id = 2, .studio = true, .token = ""}, 1'000'000);
  text.out_line("x", 0);  // read before the start: no negative wait
  EXPECT_EQ(text.take(),
            R"({"vort_recording":1,"name":"run-20261219-165727-2","description":"Run 2 of Kelvara VORT 1.3.0, recorded with --record-runs.","request":{"command":"claude_run","kind":"studio"}})"
            "\n"
            R"({"ms":0,"out":"x"})"
            "\n");
}

TEST(RecordingName, SortsByTheStartOfTheRun) {
  std::tm started{};
  // std::tm counts years from 1900 and months from 0, so 11 is December. Zero padding (9 becomes
  // 09) is what makes names sort by time as plain text.
  started.tm_year = 2026 - 1900;
  started.tm_mon = 11;
  started.tm_mday = 9;
  started.tm_hour = 6;
  started.tm_min = 5;
  started.tm_sec = 7;
  EXPECT_EQ(page::recording_name(12, started), "run-20261209-060507-12");
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

// The taps as the driver uses them: two threads' lines, then the end.
TEST(RecordRuns, AFinishedRunLeavesOneRecordingAndNothingElse) {
  vort_test::TempDir dir;
  ManualClock clock;
  auto taps = page::record_runs(dir.path(), "1.3.0", clock);
  // The tap is made at 0 ms on the clock, so the first wait below is 10.
  auto tap = taps({.id = 3, .studio = false, .token = kToken});
  ASSERT_TRUE(tap);
  // A long run is written as it goes, not held until its end.
  const std::string long_line(100'000, 'x');
  clock.set_ms(10);
  tap->out_line(long_line);
  const auto during = files_in(dir.path());
  ASSERT_EQ(during.size(), 1u);
  ASSERT_TRUE(during[0].ends_with(".jsonl.part")) << during[0];
  // The size passes that of the line alone, so the line is already in the .part file while the run
  // is still going.
  EXPECT_GT(std::filesystem::file_size(dir / during[0]), long_line.size());
  clock.set_ms(12);
  tap->err_line("varování");
  tap->ended(0);

  const auto after = files_in(dir.path());
  ASSERT_EQ(after.size(), 1u);
  // Cuts the 6 characters of ".jsonl". A name still ending in ".part" would fail the next
  // comparison.
  const std::string name = after[0].substr(0, after[0].size() - 6);
  ASSERT_EQ(after[0], name + ".jsonl");
  EXPECT_TRUE(name.starts_with("run-") && name.ends_with("-3")) << name;
  const std::string text = vort_test::read_file(dir / after[0]);
  // The name inside the header has to match the file name without its extension.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            R"({"vort_recording":1,"name":")" + name +
                R"(","description":"Run 3 of Kelvara VORT 1.3.0, recorded with --record-runs.","request":{"command":"claude_run","kind":"standard"}})");
  // Entries at 10, 12 and 12 ms give waits of 10, 2 and 0.
  EXPECT_NE(text.find(R"({"ms":10,"out":")" + long_line + "\"}\n" R"({"ms":2,"err":"varování"})" "\n"
                      R"({"ms":0,"exit":0})" "\n"),
            std::string::npos);
}

TEST(RecordRuns, AFolderThatCannotBeWrittenRecordsNothingAndTheRunGoesOn) {
  vort_test::TempDir dir;
  ManualClock clock;
  // A folder that is gone by the time the run starts.
  auto taps = page::record_runs(dir / "gone", "1.3.0", clock);
  auto tap = taps({.id = 1, .studio = true, .token = ""});
  // The caller still gets a usable tap, so it needs no special path when recording is impossible.
  ASSERT_TRUE(tap);
  tap->out_line("x");
  tap->err_line("y");
  tap->ended(std::nullopt);
  // The missing folder is not created either.
  EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace

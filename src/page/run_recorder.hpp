// The developer build's recordings of runs (--record-runs DIR): each run's
// tool output, written into DIR as a recording in the devkit's format, which
// the page stand-in replays (devkit/README.md, "The recording format"):
//
//   {"vort_recording":1,"name":"…","description":"…","request":{"command":"claude_run","kind":"standard"}}
//   {"ms":N,"out":"LINE"}   a line of standard output, N ms after the entry before
//   {"ms":N,"err":"LINE"}   a line of standard error
//   {"ms":N,"exit":CODE}    last: the exit status, null when the tool was stopped
//
// A recording holds what the tool printed and nothing the application gave
// it: not the prompt, the attachments, the environment or the token (where
// the tool's output quotes the token, it reads kTokenMark instead).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "claude/run_tap.hpp"

namespace kelvara_vort::page {

inline constexpr std::string_view kTokenMark = "${VORT_TOKEN}";

// A recording's name (its file's, without ".jsonl"): "run-YYYYMMDD-HHMMSS-ID"
// from the run's start in local time, so that the recordings of a folder
// sort by when they were made, across restarts of the window.
std::string recording_name(claude::RunId id, const std::tm& started);

// One run's recording as text, built entry by entry: the pure part of the
// recorder. Times are the clock's when each line was read; each entry gets
// the whole milliseconds since the one before, rounded so that they add up
// to the time since `started` (no drift over a long run).
class RecordingText {
 public:
  RecordingText(std::string_view name, std::string_view app_version, const claude::RunStart& run,
                base::Nanos started);

  void out_line(std::string_view line, base::Nanos now) { entry("out", line, now); }
  void err_line(std::string_view line, base::Nanos now) { entry("err", line, now); }
  void exit(std::optional<int> code, base::Nanos now);

  // The text made since the last call (the header first), which the caller
  // writes out; entries follow each other in the order they were added.
  std::string take();
  std::size_t pending() const { return text_.size(); }

 private:
  void entry(std::string_view stream, std::string_view line, base::Nanos now);
  void append_ms(base::Nanos now);

  std::string token_;
  std::string text_;
  base::Nanos started_;
  std::int64_t written_ms_ = 0;
};

// The taps that record every run into `folder` (an absolute path that
// exists). A recording is written as the run goes, into NAME.jsonl.part, and
// renamed to NAME.jsonl once it has its exit entry; one that cannot be
// written is given up with a line on standard error, and its run goes on.
claude::RunTaps record_runs(std::string folder, std::string app_version,
                            const base::Clock& clock = base::Clock::steady());

}  // namespace kelvara_vort::page

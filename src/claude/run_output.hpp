// The two threads that read a run's child and the end of every run.
//
// The stderr collector keeps the newest standard-error lines in a StderrTail.
// The stdout reader translates standard output for the page. Both read their
// pipe to its end: after a line that is not UTF-8 they pass nothing more on
// (the tail ends before that line) and drop the rest, so the tool never
// meets a pipe we closed. When its pipe ends, the stdout reader closes the
// run: it sends the last text, joins the collector, takes the run out of the
// registry, only then waits for the child (never while the registry is
// locked, and never while the child is registered, so a cancel cannot signal
// a reaped pid), deletes the task file and sends the one exit message.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "claude/claude_state.hpp"
#include "claude/event_channel.hpp"
#include "claude/run_tap.hpp"
#include "claude/stream_translator.hpp"

namespace kelvara_vort::claude {

// The last message of every run. `code` is the tool's exit status, or
// nothing (null) after a signal or when it could not be collected.
std::string exit_message(std::optional<int> code, std::string_view stderr_text);

// The newest 15 lines the tool wrote to standard error, oldest first.
// Written only by the stderr collector and read only by the stdout reader
// after it has joined the collector: the join orders the two, no lock needed.
class StderrTail {
 public:
  static constexpr std::size_t kMaxLines = 15;

  void add(std::string_view line);
  // The lines joined with "\n", no trailing line feed.
  std::string joined() const;

 private:
  // A ring: old strings are overwritten in place, so a chatty tool does not
  // cost an allocation per line once the ring is full.
  std::array<std::string, kMaxLines> lines_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// Everything the stdout reader owns.
struct RunOutput {
  std::string task_file;  // deleted at the end; a standard run never wrote it
  ChannelHandle channel;  // not null
  std::thread stderr_collector;
  std::shared_ptr<RunRegistry> registry;
  std::shared_ptr<StderrTail> stderr_tail;
  base::UniqueFd stdout_pipe;
  RunId id = 0;
  std::shared_ptr<RunTap> tap;  // null unless the developer build records runs
};

// Reads `stderr_pipe` into `tail` (and `tap`, when there is one) until it
// ends; the returned thread must be joined (the stdout reader does).
// Refused, the pipe is closed.
[[nodiscard]] base::Result<std::thread> start_stderr_collector(std::shared_ptr<StderrTail> tail,
                                                               base::UniqueFd stderr_pipe,
                                                               std::shared_ptr<RunTap> tap = nullptr);

// Starts the stdout reader on a detached thread with everything in
// `output`; refused, `output` is still the caller's, whole.
[[nodiscard]] base::Result<> start_stdout_reader(RunOutput& output);

// The stdout reader's body, from the first line to the exit message.
void read_run_output(RunOutput output, const base::Clock& clock);

}  // namespace kelvara_vort::claude

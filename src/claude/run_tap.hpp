// What a run's tool wrote, as the run's two readers read it: each line of its
// standard output and standard error, and how it ended. The developer build's
// recorder (--record-runs, page/run_recorder.hpp) is the one tap; a customer's
// build has none, and its runs never make one.
//
// Thread safety: out_line() is called on the run's stdout reader and
// err_line() on its stderr collector, at the same time; ended() once, last,
// on the stdout reader after the collector has been joined. A tap never
// holds up the run: what it cannot keep, it drops.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "claude/claude_state.hpp"

namespace kelvara_vort::claude {

class RunTap {
 public:
  virtual ~RunTap() = default;
  virtual void out_line(std::string_view line) = 0;
  virtual void err_line(std::string_view line) = 0;
  // `code`: the tool's exit status, or nothing after a signal (a cancel).
  virtual void ended(std::optional<int> code) = 0;
};

// What a tap is told about a run as its tool starts.
struct RunStart {
  RunId id = 0;
  bool studio = false;
  // The token the tool has in its environment; empty in a Studio run, whose
  // tool never gets it.
  std::string_view token;
};

// Makes the tap of each run that starts (nothing: that run has none).
using RunTaps = std::function<std::shared_ptr<RunTap>(const RunStart& run)>;

}  // namespace kelvara_vort::claude

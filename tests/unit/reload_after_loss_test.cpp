/*
 * Checks when a view whose process was lost may reload, by replaying short timelines against
 * ReloadAfterLoss. A case lists its steps in time order. The loop sets a hand-driven clock to the
 * step's time, then either reports a finished load or reports a loss and compares the answer with
 * the expected one. The rule carries state from step to step, so the order within a case matters.
 */
#include "page/reload_after_loss.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvara_vort::page {
namespace {

// Time stands still until a test moves it, so a 500 s gap costs nothing and a limit can be hit
// exactly.
class ManualClock final : public base::Clock {
 public:
  base::Nanos now() const override { return now_; }
  // With a load finished at 7, a loss at 37 comes exactly 30,000,000,000 ns later and reloads; one
  // at 36.9 comes about 29.9 s later and does not.
  void set_seconds(double seconds) { now_ = static_cast<base::Nanos>(seconds * 1e9); }

 private:
  base::Nanos now_ = 0;
};

constexpr auto Crash = ProcessLoss::Crashed;
constexpr auto Memory = ProcessLoss::ExceededMemoryLimit;
constexpr auto Requested = ProcessLoss::Requested;

// One thing that happens to the view, at a time in seconds: its main frame
// finishes loading, or its process is lost (and the view reloads or not).
struct Step {
  double at;
  bool finished = false;
  ProcessLoss loss = Crash;
  bool reload = false;
};
// `loss` and `reload` keep their defaults here; the loop does not read them for a finished load.
Step finished(double at) { return {at, true}; }
Step lost(double at, ProcessLoss loss, bool reload) { return {at, false, loss, reload}; }

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(ReloadAfterLoss, ReloadsOnceThenOnlyAfterTheReloadedPageSettled) {
  const Case cases[] = {
      {"a crash reloads", {finished(0), lost(5, Crash, true)}},
      {"so does the memory limit", {finished(0), lost(5, Memory, true)}},
      {"a loss before any load finished reloads too", {lost(1, Crash, true)}},
      {"a termination the application asked for never reloads, nor uses up the reload",
       {finished(0), lost(1, Requested, false), lost(2, Crash, true)}},
      {"a second loss before the reload finished loading leaves the view",
       {finished(0), lost(5, Crash, true), lost(6, Crash, false)}},
      {"even much later, when the reload never finished",
       {finished(0), lost(5, Crash, true), lost(500, Memory, false)}},
      {"a second loss within 30 s of the reload's finished load leaves the view",
       {finished(0), lost(5, Crash, true), finished(7), lost(36.9, Crash, false)}},
      {"30 s after it, a loss is a first one again",
       {finished(0), lost(5, Crash, true), finished(7), lost(37, Crash, true)}},
      {"the 30 s count from the latest finished load",
       {lost(0, Crash, true), finished(1), finished(20), lost(40, Crash, false)}},
      {"a load finished before the first loss does not count for the reload",
       {finished(0), lost(100, Crash, true), lost(140, Crash, false)}},
      {"once left, the view stays left until a load finishes and settles",
       {lost(0, Crash, true), lost(1, Crash, false), lost(100, Crash, false), finished(101),
        lost(131, Crash, true)}},
      {"every reload starts a new count",
       {lost(0, Crash, true), finished(1), lost(40, Crash, true), finished(41), lost(50, Memory, false)}},
      {"after a requested termination, the reload still waits to settle",
       {lost(0, Crash, true), finished(1), lost(2, Requested, false), lost(3, Crash, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new clock and rule for each case: a reload used up in one row would otherwise refuse the
    // first loss of the next.
    ManualClock clock;
    ReloadAfterLoss rule(clock);
    for (const Step& step : c.steps) {
      clock.set_seconds(step.at);
      if (step.finished) {
        rule.load_finished();
      } else {
        EXPECT_EQ(rule.process_lost(step.loss), step.reload) << "at " << step.at << " s";
      }
    }
  }
}

}  // namespace
}  // namespace kelvara_vort::page

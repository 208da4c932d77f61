// Whether a web view reloads its page when its web process is lost.
//
// A web process that dies under the page (a crash, the kernel's OOM killer)
// leaves WebKitGTK's view blank, and the customer would have no way back but
// to quit. The view reloads its page once instead, the way WebKit does for
// an application that leaves the loss to it: a page whose new process is
// lost again before its reload has finished loading, or within 30 s after,
// is left as it is, so that a page that takes its process down is not
// reloaded in a loop. A load that finished 30 s before the next loss makes
// that loss a first one again. A termination the application asked for is
// never undone.
//
// One per view, on the main thread; the web view's signals feed it.
#pragma once

#include <optional>

#include "base/clock.hpp"

namespace kelvara_vort::page {

enum class ProcessLoss {
  Crashed,              // the process died: a crash, or a SIGKILL as the OOM killer sends
  ExceededMemoryLimit,  // WebKit's own memory watch ended it
  Requested,            // the application ended it
};

class ReloadAfterLoss {
 public:
  // How long a reloaded page must have been loaded before a further loss
  // counts as a new one.
  static constexpr base::Nanos kSettleTime = 30'000'000'000;

  explicit ReloadAfterLoss(const base::Clock& clock) : clock_(clock) {}

  // The view's web process is gone. True when the view is to reload its page.
  bool process_lost(ProcessLoss loss);
  // The view's main frame finished loading.
  void load_finished();

 private:
  const base::Clock& clock_;
  // A reload was made, and no load has been finished for kSettleTime since.
  bool reloaded_ = false;
  std::optional<base::Nanos> finished_at_;
};

}  // namespace kelvara_vort::page

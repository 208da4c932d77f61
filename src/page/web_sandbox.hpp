// Whether the web engine's sandbox can start here, asked once at start,
// before GTK and WebKit start.
//
// WebKitGTK runs every web process inside bubblewrap, which needs a user
// namespace of its own (unless the user is root) and `/` to be a mount
// point. Where the system refuses either, WebKit's UI process dies of a trap
// deep inside it, with nothing of ours on standard error. So the window
// starts bubblewrap once the same way first, around /bin/true, and a refusal
// becomes its failed start, with the cause and the remedy in English for
// support. The sandbox itself is never switched off.
//
// The trial and the reading of it are apart: sandbox_refusal() is pure, and
// every refusal bubblewrap reports, also those this machine cannot make
// (Ubuntu's refused uid map), is tested with bubblewrap's own words.
// Called on the main thread before any other thread exists.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.hpp"

namespace kelvara_vort::page {

// Where WebKit runs it (its build names this path).
inline constexpr std::string_view kBubblewrap = "/usr/bin/bwrap";
// A trial takes a few milliseconds; one that has not ended by then tells
// nothing, and the start goes on.
inline constexpr std::chrono::milliseconds kSandboxTrialLimit{5000};

// What one trial start of bubblewrap gave.
struct SandboxTrial {
  std::string program;
  int start_error = 0;                     // errno when it could not be started (or waited for)
  std::optional<base::ExitStatus> exit;    // empty: not started, or stopped at the limit
  std::string err;                         // what it wrote to standard error
};

// Starts `program` as WebKit starts bubblewrap for a web process, as far as
// its namespaces go: without asking for a user namespace (bubblewrap makes
// one itself unless the user is root, as it does for WebKit), with mount, PID
// and UTS namespaces, `/`, /proc and /dev inside, around /bin/true. Waits for
// it at most `limit`.
SandboxTrial try_web_sandbox(std::string program = std::string(kBubblewrap),
                             std::chrono::milliseconds limit = kSandboxTrialLimit);

// The failed start's description for a trial that shows the sandbox refused:
// which refusal, in bubblewrap's words too, and what support can do about
// it. Nothing when the sandbox started, and when the trial could not tell (no
// process or memory to be had, for bubblewrap or inside it; no end within the
// limit): WebKit then finds out itself.
std::optional<std::string> sandbox_refusal(const SandboxTrial& trial);

}  // namespace kelvara_vort::page

// vort-bridge: the application's access check and commands over JSON lines on
// standard input and output, for scripting, tests and dashboard development.
//
// It ends when standard input ends and every call has been answered and every
// run and sign-in started through it has sent its last message. SIGINT or
// SIGTERM quit at once, the way the window does: every run's tool and the
// sign-in child are killed and nobody waits. (When not even the thread that
// waits for them could be made, the main thread takes them: before the next
// line, or within 100 ms once input has ended.)
//
// The whole path of one call, stop by stop: docs/life-of-a-call.md.
#pragma once

#include "intake/deployment.hpp"

namespace kelvara_vort::bridge {

// Serves standard input until it ends, then ends the process (exit status 0).
[[noreturn]] void run_bridge(const intake::Deployment& deployment);

}  // namespace kelvara_vort::bridge

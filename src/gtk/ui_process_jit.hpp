// The JavaScript engine of the UI process, without its just-in-time
// compiler. The page's messages reach this process as JavaScript values:
// WebKit makes an engine of its own here, with a context, for the first
// message (the page transport reads and answers each message through it).
// No page code ever runs in it, yet it starts with its compiler, whose thunks,
// executable memory and helper structures cost the UI process about 2 MiB
// (bench/README.md). The interpreter converts the dashboard's small messages
// as well; the page's own scripts run in the web process, whose engine this
// does not touch.
#pragma once

namespace kelvara_vort::gtk {

// Before WebKit makes its first JavaScript context in this process: the
// engine of this process interprets, unless the user set the engine's
// `JSC_useJIT` themselves.
void turn_ui_process_jit_off();

}  // namespace kelvara_vort::gtk

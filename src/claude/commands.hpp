// The bodies of the seven commands, as the intake calls them with decoded
// arguments: the index of what each command does, and where. Each returns
// the call's one answer; long work goes on in background threads that
// report on the channel passed in. How a call reaches them, and what
// happens after: docs/life-of-a-call.md.
//
// Blocking: claude_status, claude_install, claude_login, claude_login_terminal
// and claude_run block the calling thread (locator, login shell, children,
// files, a terminal's start) and are called on a command thread of the
// intake; claude_cancel and claude_login_cancel are quick and run on the
// thread that delivers calls.
#pragma once

#include <string_view>

#include "claude/answer.hpp"
#include "claude/claude_state.hpp"
#include "claude/event_channel.hpp"
#include "claude/locator.hpp"
#include "claude/run_request.hpp"

namespace kelvara_vort::claude {

// status.cpp: runs `claude --version` and `claude auth status --json`
// (blocking, no time limit) and answers the status record; never refuses.
Answer claude_status(std::string_view app_version, const LocatorEnv& env = LocatorEnv::from_process());

// install.cpp: the install script through bash and curl, its output lines on
// `on_line`; `script_url`: the deployment's install script.
Answer claude_install(std::string_view script_url, ChannelHandle on_line);

// login.cpp: `claude auth login` in the window, its lines and the done marker
// on `on_line`; the child in the sign-in slot until it ends or is cancelled.
Answer claude_login(Claude& state, ChannelHandle on_line);

// login.cpp: kills the sign-in slot's child, if there is one.
Answer claude_login_cancel(Claude& state);

// login.cpp: the sign-in script (sign_in_script.cpp) opened in a terminal
// window (terminal_opener_linux.cpp), after stopping the in-window sign-in
// if it is the one `latest_at_arrival` names or older (the slot's latest()
// when the call arrived).
Answer claude_login_terminal(Claude& state, SignInTicket latest_at_arrival);

// run_start.cpp: checks and prepares the run (run_preparation.cpp), starts
// the tool, registers it and starts its output threads (run_output.cpp,
// stream_translator.cpp); answers the run id.
Answer claude_run(Claude& state, const AppHandle& app, RunRequest request);

// claude_state.cpp: kills the registered run's tool, if it is still running.
Answer claude_cancel(Claude& state, RunId id);

}  // namespace kelvara_vort::claude

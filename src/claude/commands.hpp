// The bodies of the seven commands, as the dispatcher calls them with decoded
// arguments. Each returns the call's one answer; long work goes on in
// background threads that report on the channel passed in.
//
// Blocking: claude_status, claude_install, claude_login and claude_run block
// the calling thread (locator, children, files) and are called off the UI
// thread; claude_cancel, claude_login_cancel and claude_login_terminal are
// quick and run on the thread that delivers calls.
#pragma once

#include <string_view>

#include "claude/answer.hpp"
#include "claude/app_paths.hpp"
#include "claude/claude_state.hpp"
#include "claude/event_channel.hpp"
#include "claude/run_request.hpp"
#include "claude/status.hpp"

namespace kelvara_vort::claude {

// `script_url`: the deployment's install script.
Answer claude_install(std::string_view script_url, ChannelHandle on_line);
Answer claude_login(Claude& state, ChannelHandle on_line);
Answer claude_login_cancel(Claude& state);
Answer claude_login_terminal(Claude& state);
Answer claude_run(Claude& state, const AppHandle& app, RunRequest request);
Answer claude_cancel(Claude& state, RunId id);

}  // namespace kelvara_vort::claude

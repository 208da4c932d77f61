// The one way in for every call of a page, whichever front end carried it
// (the shape of webview's engine_base::on_message). A front end unpacks its
// transport and hands over the caller, the request and its Replies; the
// intake reads the request, refuses a name that is not a command, checks
// access, decodes the arguments, runs the command on the thread its entry in
// kCommands names (command.hpp; the command threads: command_threads.hpp)
// and answers every request exactly once.
//
// Threads: take() and take_page_call() are called on the front end's own
// thread (the main thread of the window and of vort-bridge); Replies says
// where each of its functions is called.
//
// Lifetime: a front end makes one Intake at start and never destroys it.
// The threads it starts keep a reference to its command context and to the
// Claude state, and may still be running while the process ends; that is
// safe only because both live until the process ends.
//
// The whole path of one call, stop by stop: docs/life-of-a-call.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "claude/answer.hpp"
#include "claude/claude_state.hpp"
#include "claude/run_request.hpp"
#include "intake/access_list.hpp"
#include "intake/agency_site.hpp"
#include "intake/call_json.hpp"
#include "intake/command_args.hpp"
#include "intake/command_threads.hpp"
#include "intake/deployment.hpp"

namespace kelvara_vort::intake {

// How a front end answers one request: four functions, each the front end's
// own (the window's in gtk/page_transport.cpp, vort-bridge's in
// bridge/bridge.cpp). Exactly one of `refuse` and `taken` is called, on the
// caller's thread before take() returns; after `taken`, `answer` is called
// exactly once, and `open_channel` as often as the arguments name channels.
struct Replies {
  // The answer of a request refused before it is taken: not a call, not a
  // command, not allowed for this caller. Nothing ran and no channel was
  // opened. The window replies to the page's post with it; vort-bridge
  // writes it as the answer line.
  std::function<void(const nlohmann::json& id, const claude::Answer& answer)> refuse;
  // The call has passed the access check and will be answered through
  // `answer`. The window replies null to the post (the answer follows with
  // the channel messages); vort-bridge counts the call as outstanding.
  std::function<void()> taken;
  // Makes the front end's channel for the page's channel number `number`
  // (null: the front end has no such channel, and the call is refused).
  // Called on the thread the command runs on, once all its arguments are
  // decoded. The window's channel queues {"open":N} in the outbox;
  // vort-bridge's writes each message as a line of its output.
  OpenChannel open_channel;
  // The call's one answer, on the thread its command is answered on (the
  // caller's, before take() returns, or a command thread), after the call
  // has let go of its handles of the channels it opened, so that a front
  // end that tracks channel lifetimes sees them go in order. The window
  // queues it in the outbox behind the messages sent before it; vort-bridge
  // writes the answer line and counts the call as done.
  std::function<void(const nlohmann::json& id, claude::Answer answer)> answer;
};

// A request as its front end read it: the call of a command that may not
// exist.
struct Request {
  nlohmann::json id;  // echoed in the answer; null when the request has none
  std::string command;  // the name as written
  ParsedJson args{nlohmann::json::object(), {}};
  // Set when the arguments are JSON the reader refuses: the call is refused
  // with this once it has passed the access check, and nothing runs.
  std::optional<Unreadable> args_unreadable;
};

// A page's post that is not a call in the page API's form: refused with
// "Invalid call", under its id when the id can be read.
struct NotACall {
  nlohmann::json id;
};

// The page API's form of a request: the JSON text [id, "command", args].
// Whatever member cannot be read, the id is what the page waits for: a
// command name the reader refuses (half of a surrogate pair, which
// JSON.stringify writes as a lone escape) is still a request, its name read
// with U+FFFD in place of what JSON could not carry, so that it is refused
// as a name that is no command, under its id.
base::Result<Request, NotACall> read_page_call(std::string_view text);

// What the commands' bodies are given besides their arguments; fixed at
// start and shared by every call's thread.
struct CommandContext {
  claude::Claude& state;
  claude::AppHandle app;
  std::string app_version;
  std::string install_script_url;
};

class Intake {
 public:
  // `tap_runs`: the developer build's recorder of runs, for the window.
  Intake(claude::Claude& state, const Deployment& deployment, claude::RunTaps tap_runs = {});
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // A page's call in the page API's form. One that is not a call is refused
  // with "Invalid call", under its id when that can be read.
  void take_page_call(const Caller& caller, std::string_view text, Replies replies);

  // A request a front end has read itself (vort-bridge's lines carry their
  // caller in the request).
  void take(const Caller& caller, Request request, Replies replies);

 private:
  const AgencySite site_;
  const CommandContext context_;
  CommandThreads threads_;
};

}  // namespace kelvara_vort::intake

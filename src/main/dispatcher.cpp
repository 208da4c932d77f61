#include "main/dispatcher.hpp"

#include <thread>

#include "claude/commands.hpp"
#include "main/command_names.hpp"

namespace kelvara_vort::shell {

using claude::Answer;

Dispatcher::Dispatcher(claude::Claude& state, claude::AppHandle app)
    : state_(state), app_(std::move(app)) {}

namespace {

Answer decode_error(const ArgDecoder& decoder) { return Answer::reject(decoder.error()); }

Answer run_sync(claude::Claude& state, const Call& call) {
  ArgDecoder decoder(call.command, call.args, call.open_channel);
  if (call.command == "claude_cancel") {
    claude::RunId id = 0;
    if (!decoder.run_id("runId", id)) return decode_error(decoder);
    return claude::claude_cancel(state, id);
  }
  if (call.command == "claude_login_cancel") return claude::claude_login_cancel(state);
  return claude::claude_login_terminal(state);
}

}  // namespace

bool Dispatcher::dispatch(Call call) {
  if (!is_command_name(call.command)) return false;
  const std::string& name = call.command;
  if (name == "claude_cancel" || name == "claude_login_cancel" || name == "claude_login_terminal") {
    Answer answer = run_sync(state_, call);
    call.respond(std::move(answer));
    return true;
  }
  // One thread per call, detached: nobody awaits or cancels it, and the
  // number of calls in flight is not limited by a pool.
  std::thread([this, call = std::move(call)]() mutable {
    ArgDecoder decoder(call.command, call.args, call.open_channel);
    Answer answer;
    if (call.command == "claude_status") {
      answer = claude::claude_status();
    } else if (call.command == "claude_run") {
      auto request = decode_run_request(decoder);
      // The decoded request holds its own copy of the prompt and attachments;
      // the JSON is not needed any more while the run is prepared.
      call.args = nlohmann::json();
      answer = request ? claude::claude_run(state_, app_, std::move(*request)) : decode_error(decoder);
    } else {
      claude::ChannelHandle on_line;
      if (!decoder.channel("onLine", on_line)) {
        answer = decode_error(decoder);
      } else if (call.command == "claude_install") {
        answer = claude::claude_install(std::move(on_line));
      } else {
        answer = claude::claude_login(state_, std::move(on_line));
      }
    }
    // Drop our references to the call's channels before answering, so that a
    // front end that tracks channel lifetimes sees them go in order.
    auto respond = std::move(call.respond);
    call = Call{};
    respond(std::move(answer));
  }).detach();
  return true;
}

void serve_call(Dispatcher& dispatcher, const Caller& caller, Call call) {
  // The access list grants only the seven names, so every call that passes
  // it is one the dispatcher recognises.
  if (!access_allowed(call.command, caller)) {
    call.respond(Answer::reject(access_refusal(call.command)));
    return;
  }
  dispatcher.dispatch(std::move(call));
}

}  // namespace kelvara_vort::shell

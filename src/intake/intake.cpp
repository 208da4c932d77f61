#include "intake/intake.hpp"

#include <cstdlib>
#include <utility>

#include "base/app_folders.hpp"
#include "claude/commands.hpp"
#include "intake/command.hpp"
#include "intake/refusals.hpp"

namespace kelvara_vort::intake {

using claude::Answer;
using nlohmann::json;

namespace {

using AnswerCall = std::function<void(const json& id, Answer answer)>;

// A call that passed the access check, on its way to its command.
struct Call {
  Command command = Command::Status;
  json id;
  ParsedJson args;
  OpenChannel open_channel;
  AnswerCall answer;
  // claude_login_terminal: the in-window sign-in started last when the call
  // arrived, the newest it may stop.
  claude::SignInTicket latest_sign_in;
};

// Decodes the arguments in the command's order, opens the channels they
// name once all of them are decoded, and runs the body.
Answer run(const CommandContext& context, Call& call) {
  ArgDecoder decoder(info(call.command).name, call.args);
  auto rejected = [&decoder] { return Answer::reject(decoder.error()); };
  // claude_install's and claude_login's one argument.
  auto line_channel = [&decoder, &call](claude::ChannelHandle& out) {
    ChannelRef ref;
    return decoder.channel("onLine", ref) && decoder.open(ref, call.open_channel, out);
  };
  switch (call.command) {
    case Command::Status:
      return claude::claude_status(context.app_version);
    case Command::Install: {
      claude::ChannelHandle on_line;
      if (!line_channel(on_line)) return rejected();
      return claude::claude_install(context.install_script_url, std::move(on_line));
    }
    case Command::Login: {
      claude::ChannelHandle on_line;
      if (!line_channel(on_line)) return rejected();
      return claude::claude_login(context.state, std::move(on_line));
    }
    case Command::LoginTerminal:
      return claude::claude_login_terminal(context.state, call.latest_sign_in);
    case Command::LoginCancel:
      return claude::claude_login_cancel(context.state);
    case Command::Run: {
      ChannelRef on_event;
      auto request = decode_run_request(decoder, on_event);
      if (!request || !decoder.open(on_event, call.open_channel, request->on_event)) return rejected();
      // The decoded request holds its own copy of the prompt and attachments;
      // the JSON is not needed any more while the run is prepared.
      call.args = ParsedJson{};
      return claude::claude_run(context.state, context.app, std::move(*request));
    }
    case Command::Cancel: {
      claude::RunId id = 0;
      if (!decoder.run_id("runId", id)) return rejected();
      return claude::claude_cancel(context.state, id);
    }
  }
  std::abort();  // not a Command: memory is corrupt
}

// Runs the call on the thread its command's table entry names.
void dispatch(const CommandContext& context, CommandThreads& threads, Call call) {
  const Answered answered = info(call.command).answered;
  if (call.command == Command::LoginTerminal) call.latest_sign_in = context.state.sign_in()->latest();
  if (answered == Answered::OnCallersThread) {
    Answer answer = run(context, call);
    call.answer(call.id, std::move(answer));
    return;
  }
  // Nobody awaits or cancels the thread. It uses the command context (which
  // outlives it) and its own call, nothing else.
  auto job = [&context, call = std::move(call)]() mutable {
    Answer answer = run(context, call);
    // Let go of the call's channels and arguments before answering.
    AnswerCall answer_call = std::move(call.answer);
    json id = std::move(call.id);
    call = Call{};
    answer_call(id, std::move(answer));
  };
  threads.run(std::move(job),
              answered == Answered::AsProbe ? CommandThreads::Kind::Probe : CommandThreads::Kind::Other);
}

}  // namespace

base::Result<Request, NotACall> read_page_call(std::string_view text) {
  auto envelope = read_envelope(text);
  if (!envelope || envelope->kind != Envelope::Kind::Array || envelope->members.empty() ||
      !envelope->members[0].value) {
    return NotACall{nullptr};
  }
  Request request;
  request.id = std::move(envelope->members[0].value->value);
  if (envelope->members.size() != 3) return NotACall{std::move(request.id)};
  EnvelopeMember& command = envelope->members[1];
  EnvelopeMember& args = envelope->members[2];
  if (command.value) {
    if (!command.value->value.is_string()) return NotACall{std::move(request.id)};
    request.command = command.value->value.get<std::string>();
  } else if (auto name = read_string_lossily(command.text)) {
    request.command = std::move(*name);
  } else {
    return NotACall{std::move(request.id)};
  }
  if (args.value) {
    request.args = std::move(*args.value);
  } else {
    request.args_unreadable = unreadable_arguments(args.text);
  }
  return request;
}

namespace {

// What every run is handed: the data folder is looked up on each use, so a
// run finds it where the environment says it is then.
claude::AppHandle app_of(const Deployment& deployment, claude::RunTaps tap_runs) {
  return {[id = deployment.app_id] { return base::app_data_folder(id); }, deployment.mcp_url, std::move(tap_runs)};
}

}  // namespace

Intake::Intake(claude::Claude& state, const Deployment& deployment, claude::RunTaps tap_runs)
    : site_(AgencySite::of(deployment)),
      context_{state, app_of(deployment, std::move(tap_runs)), deployment.app_version,
               deployment.install_script_url} {}

void Intake::take_page_call(const Caller& caller, std::string_view text, Replies replies) {
  auto call = read_page_call(text);
  if (!call) {
    replies.refuse(call.failure().id, Answer::reject(invalid_call_refusal()));
    return;
  }
  take(caller, std::move(*call), std::move(replies));
}

void Intake::take(const Caller& caller, Request request, Replies replies) {
  // The name as written, matched byte for byte: it is a command or it has no
  // grant at all.
  auto command = parse_command(request.command);
  if (!command || !access_allowed(site_, *command, caller)) {
    replies.refuse(request.id, Answer::reject(access_refusal(request.command)));
    return;
  }
  replies.taken();
  if (request.args_unreadable) {
    replies.answer(request.id, Answer::reject(request.args_unreadable->refusal(request.command)));
    return;
  }
  dispatch(context_, threads_,
           Call{*command, std::move(request.id), std::move(request.args), std::move(replies.open_channel),
                std::move(replies.answer), {}});
}

}  // namespace kelvara_vort::intake

#include "surface/dispatcher.hpp"

#include <cstdlib>
#include <thread>

#include "claude/commands.hpp"

namespace kelvara_vort::surface {

using claude::Answer;

Dispatcher::Dispatcher(claude::Claude& state, const claude::Deployment& deployment)
    : state_(state),
      site_(AgencySite::of(deployment)),
      app_(claude::AppHandle::of(deployment)),
      app_version_(deployment.app_version),
      install_script_url_(deployment.install_script_url) {}

void Dispatcher::serve(const Caller& caller, Call call) {
  if (!access_allowed(site_, call.command, caller)) {
    call.respond(Answer::reject(access_refusal(info(call.command).name)));
    return;
  }
  if (!call.args_refusal.empty()) {
    call.respond(Answer::reject(call.args_refusal));
    return;
  }
  dispatch(std::move(call));
}

void Dispatcher::dispatch(Call call) {
  switch (info(call.command).answered) {
    case Answered::OnCallersThread: {
      Answer answer = run(call);
      call.respond(std::move(answer));
      return;
    }
    case Answered::OnOwnThread:
      // One thread per call, detached: nobody awaits or cancels it, and the
      // number of calls in flight is not limited by a pool.
      std::thread([this, call = std::move(call)]() mutable {
        Answer answer = run(call);
        // Drop our references to the call's channels before answering, so
        // that a front end that tracks channel lifetimes sees them go in order.
        Respond respond = std::move(call.respond);
        call = Call{};
        respond(std::move(answer));
      }).detach();
      return;
  }
}

Answer Dispatcher::run(Call& call) {
  ArgDecoder decoder(info(call.command).name, call.args, call.open_channel);
  auto rejected = [&decoder] { return Answer::reject(decoder.error()); };
  switch (call.command) {
    case Command::Status:
      return claude::claude_status(app_version_);
    case Command::Install: {
      claude::ChannelHandle on_line;
      if (!decoder.channel("onLine", on_line)) return rejected();
      return claude::claude_install(install_script_url_, std::move(on_line));
    }
    case Command::Login: {
      claude::ChannelHandle on_line;
      if (!decoder.channel("onLine", on_line)) return rejected();
      return claude::claude_login(state_, std::move(on_line));
    }
    case Command::LoginTerminal:
      return claude::claude_login_terminal(state_);
    case Command::LoginCancel:
      return claude::claude_login_cancel(state_);
    case Command::Run: {
      auto request = decode_run_request(decoder);
      if (!request) return rejected();
      // The decoded request holds its own copy of the prompt and attachments;
      // the JSON is not needed any more while the run is prepared.
      call.args = nlohmann::json();
      return claude::claude_run(state_, app_, std::move(*request));
    }
    case Command::Cancel: {
      claude::RunId id = 0;
      if (!decoder.run_id("runId", id)) return rejected();
      return claude::claude_cancel(state_, id);
    }
  }
  std::abort();  // not a Command: memory is corrupt
}

}  // namespace kelvara_vort::surface

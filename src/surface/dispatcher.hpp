// Routes a page's command call to its body and answers it exactly once.
//
// Commands answered on the caller's thread (claude_cancel,
// claude_login_cancel, claude_login_terminal) are answered before serve()
// returns. The others each get a detached thread of their own, so that no
// call ever waits for another one (a status probe whose login shell hangs
// forever holds only its own thread); their answer comes from that thread.
//
// Lifetime: a front end makes one Dispatcher at start and never destroys it.
// The threads it starts keep a reference to it and to the Claude state, and
// may still be running while the process ends; that is safe only because
// both live until the process ends.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "claude/answer.hpp"
#include "claude/app_paths.hpp"
#include "claude/claude_state.hpp"
#include "claude/deployment.hpp"
#include "surface/access_list.hpp"
#include "surface/agency_site.hpp"
#include "surface/command.hpp"
#include "surface/command_args.hpp"

namespace kelvara_vort::surface {

// Answers the page's promise. Called exactly once, from any thread.
using Respond = std::function<void(claude::Answer)>;

struct Call {
  Command command;
  nlohmann::json args = nlohmann::json::object();
  // Set when the arguments are JSON the reader refuses (see outline_json):
  // the call is refused with this text once it has passed the access check,
  // and nothing runs.
  std::string args_refusal;
  OpenChannel open_channel;
  Respond respond;
};

class Dispatcher {
 public:
  Dispatcher(claude::Claude& state, const claude::Deployment& deployment);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  const AgencySite& site() const { return site_; }

  // The access check, then the command. A refused call is answered with the
  // access-list text, or with its args_refusal, and has no effect. Every call
  // is answered, now or later.
  void serve(const Caller& caller, Call call);

 private:
  void dispatch(Call call);
  // Decodes the arguments and runs the body; on the thread the table names.
  claude::Answer run(Call& call);

  claude::Claude& state_;
  const AgencySite site_;
  const claude::AppHandle app_;
  const std::string app_version_;
  const std::string install_script_url_;
};

}  // namespace kelvara_vort::surface

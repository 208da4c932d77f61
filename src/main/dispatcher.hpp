// Routes a page's command call to its body and answers it exactly once.
//
// claude_cancel, claude_login_cancel and claude_login_terminal run on the
// calling thread and are answered before dispatch() returns. claude_status,
// claude_install, claude_login and claude_run each get a thread of their own,
// so that no call ever waits for another one (a status probe whose login
// shell hangs forever holds only its own thread); their answer comes from
// that thread.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "claude/answer.hpp"
#include "claude/app_paths.hpp"
#include "claude/claude_state.hpp"
#include "main/access_list.hpp"
#include "main/command_args.hpp"

namespace kelvara_vort::shell {

struct Call {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  OpenChannel open_channel;
  // Called exactly once, from any thread.
  std::function<void(claude::Answer)> respond;
};

class Dispatcher {
 public:
  Dispatcher(claude::Claude& state, claude::AppHandle app);

  // False when the name is none of the seven (nothing has been answered);
  // true when the call has been taken over and is or will be answered.
  bool dispatch(Call call);

  claude::Claude& state() { return state_; }

 private:
  claude::Claude& state_;
  claude::AppHandle app_;
};

// What a front end does with every call: the access check, then dispatch. A
// refused call is answered with the access-list text and has no effect.
void serve_call(Dispatcher& dispatcher, const Caller& caller, Call call);

}  // namespace kelvara_vort::shell

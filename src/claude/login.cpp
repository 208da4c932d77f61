#include "claude/login.hpp"

#include "claude/commands.hpp"
#include "claude/line_forwarder.hpp"
#include "claude/locator.hpp"
#include "claude/sign_in_script.hpp"
#include "claude/terminal_opener.hpp"

namespace kelvara_vort::claude {

namespace {

// Owned by the sign-in waiter thread.
struct SignInWaiter {
  ChannelHandle channel;
  std::thread stderr_forwarder;
  std::shared_ptr<SignInSlot> slot;
  UniqueFd stdout_pipe;
  SignInTicket ticket;

  void operator()() {
    forward_lines(stdout_pipe.get(), *channel);
    stdout_pipe.reset();
    // Both streams' lines are on the channel before the marker.
    stderr_forwarder.join();
    // A sign-in that was stopped, or replaced by a newer one, has already
    // been collected by whoever stopped it; then the slot is not ours.
    slot->collect_own(ticket);
    channel->send_string(kLoginDoneMarker);
    channel.reset();
    slot.reset();
  }
};

}  // namespace

Answer claude_login(Claude& state, ChannelHandle on_line) {
  auto tool = locate_claude();
  if (!tool) return Answer::reject(kSignInToolMissing);
  ChildCommand command = child_command(*tool);
  command.args = {"auth", "login", "--claudeai"};
  command.stdin_mode = Stdio::Pipe;
  command.stdout_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  if (!child) return Answer::reject(kSignInStartFailed);

  // The input pipe stays with the child in the slot and is never written: the
  // tool sees an open, silent input until it is stopped or collected.
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  SignInTicket ticket = state.sign_in()->store(std::move(*child));

  std::thread forwarder = start_line_forwarder(std::move(err), on_line);
  std::thread(SignInWaiter{std::move(on_line), std::move(forwarder), state.sign_in(), std::move(out), ticket})
      .detach();
  return Answer::null();
}

Answer claude_login_cancel(Claude& state) {
  // The stopped child's waiter then sees the output end and sends the marker.
  state.sign_in()->stop();
  return Answer::null();
}

Answer claude_login_terminal(Claude& state) {
  auto tool = locate_claude();
  if (!tool) return Answer::reject(kSignInToolMissing);
  // One sign-in at a time: the in-application one ends before the terminal's
  // starts, also when the terminal then cannot be opened.
  state.sign_in()->stop();
  auto folder = sign_in_script_folder();
  if (!folder) return Answer::reject(kTerminalFailed);
  auto script = write_private_script(*folder, kSignInScriptName, sign_in_script_text(*tool));
  if (!script || !open_in_terminal(*script)) return Answer::reject(kTerminalFailed);
  return Answer::null();
}

}  // namespace kelvara_vort::claude

#include "claude/login.hpp"

#include <memory>
#include <thread>

#include "base/thread_start.hpp"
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
  base::UniqueFd stdout_pipe;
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
  base::ChildCommand command = child_command(*tool);
  command.args = {"auth", "login", "--claudeai"};
  command.stdin_mode = base::Stdio::Pipe;
  command.stdout_mode = base::Stdio::Pipe;
  command.stderr_mode = base::Stdio::Pipe;
  auto child = base::Child::spawn(command);
  if (!child) return Answer::reject(kSignInStartFailed);

  // The input pipe stays with the child in the slot and is never written: the
  // tool sees an open, silent input until it is stopped or collected.
  base::UniqueFd out = child->take_stdout();
  base::UniqueFd err = child->take_stderr();
  const std::shared_ptr<SignInSlot>& slot = state.sign_in();
  SignInTicket ticket = slot->store(std::move(*child));

  // Without both threads the sign-in is undone and nothing goes to the page:
  // the forwarder sends nothing before the waiter exists. (A sign-in this one
  // replaced stays ended.)
  auto both_made = std::make_shared<base::StartGate>();
  auto forwarder = start_line_forwarder(std::move(err), on_line, both_made);
  if (!forwarder) {
    slot->stop_own(ticket);
    return Answer::reject(kSignInStartFailed);
  }
  SignInWaiter waiter{std::move(on_line), std::move(*forwarder), slot, std::move(out), ticket};
  if (!base::start_detached_with(waiter, [](SignInWaiter own) { own(); })) {
    both_made->close();
    waiter.stderr_forwarder.join();
    slot->stop_own(ticket);
    return Answer::reject(kSignInStartFailed);
  }
  both_made->open();
  return Answer::null();
}

Answer claude_login_cancel(Claude& state) {
  // The stopped child's waiter then sees the output end and sends the marker.
  state.sign_in()->stop();
  return Answer::null();
}

Answer claude_login_terminal(Claude& state, SignInTicket latest_at_arrival) {
  auto tool = locate_claude();
  if (!tool) return Answer::reject(kSignInToolMissing);
  // One sign-in at a time: the in-application one ends before the terminal's
  // starts, also when the terminal then cannot be opened. Only one started
  // before this call came: the locator may have taken long, and a sign-in
  // the page started meanwhile is the newer wish.
  state.sign_in()->stop_up_to(latest_at_arrival);
  auto folder = sign_in_script_folder();
  if (!folder) return Answer::reject(kTerminalFailed);
  auto script = write_private_script(*folder, kSignInScriptName, sign_in_script_text(*tool));
  if (!script || !open_in_terminal(*script)) return Answer::reject(kTerminalFailed);
  return Answer::null();
}

}  // namespace kelvara_vort::claude

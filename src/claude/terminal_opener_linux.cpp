#include "claude/terminal_opener.hpp"

#include <thread>

#include "claude/process.hpp"

namespace kelvara_vort::claude {

#ifdef __APPLE__

bool open_in_terminal(const std::string& script_path) {
  ChildCommand command;
  command.program = "/usr/bin/open";
  command.args = {script_path};
  command.stdin_mode = Stdio::Null;
  auto open = Child::spawn(command);
  if (!open) return false;
  auto status = open->wait();
  return status && status->success();
}

#else

bool open_in_terminal(const std::string& script_path) {
  ChildCommand command;
  command.program = "x-terminal-emulator";
  command.search_path = true;
  command.args = {"-e", script_path};
  command.stdin_mode = Stdio::Null;
  auto terminal = Child::spawn(command);
  if (!terminal) return false;
  std::thread([terminal = std::move(*terminal)]() mutable { terminal.wait(); }).detach();
  return true;
}

#endif

}  // namespace kelvara_vort::claude

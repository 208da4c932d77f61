// macOS: Terminal runs ".command" files that `open` hands it.
#include "claude/process.hpp"
#include "claude/terminal_opener.hpp"

namespace kelvara_vort::claude {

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

}  // namespace kelvara_vort::claude

// macOS: Terminal runs ".command" files that `open` hands it.
#include "claude/process.hpp"
#include "claude/terminal_opener.hpp"

namespace kelvara_vort::claude {

Result<> open_in_terminal(const std::string& script_path) {
  ChildCommand command;
  command.program = "/usr/bin/open";
  command.args = {script_path};
  command.stdin_mode = Stdio::Null;
  auto open = Child::spawn(command);
  if (!open) return open.failure();
  auto status = open->wait();
  if (!status) return status.failure();
  if (!status->success()) return Failure{};
  return {};
}

}  // namespace kelvara_vort::claude

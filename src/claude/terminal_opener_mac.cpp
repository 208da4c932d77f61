// macOS: Terminal runs ".command" files that `open` hands it.
#include "base/process.hpp"
#include "claude/terminal_opener.hpp"

namespace kelvara_vort::claude {

base::Result<> open_in_terminal(const std::string& script_path) {
  base::ChildCommand command;
  command.program = "/usr/bin/open";
  command.args = {script_path};
  command.stdin_mode = base::Stdio::Null;
  auto open = base::Child::spawn(command);
  if (!open) return open.failure();
  auto status = open->wait();
  if (!status) return status.failure();
  if (!status->success()) return base::Failure{};
  return {};
}

}  // namespace kelvara_vort::claude

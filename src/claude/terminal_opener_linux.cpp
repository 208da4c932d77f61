// Linux (and any system with the Debian alternative): x-terminal-emulator.
#include <thread>

#include "claude/process.hpp"
#include "claude/terminal_opener.hpp"

namespace kelvara_vort::claude {

Result<> open_in_terminal(const std::string& script_path) {
  ChildCommand command;
  command.program = "x-terminal-emulator";
  command.search_path = true;
  command.args = {"-e", script_path};
  command.stdin_mode = Stdio::Null;
  auto terminal = Child::spawn(command);
  if (!terminal) return terminal.failure();
  std::thread([terminal = std::move(*terminal)]() mutable { terminal.wait(); }).detach();
  return {};
}

}  // namespace kelvara_vort::claude

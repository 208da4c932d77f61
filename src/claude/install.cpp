#include "claude/install.hpp"

#include <memory>

#include "base/shell_quote.hpp"
#include "base/thread_start.hpp"
#include "claude/commands.hpp"
#include "claude/line_forwarder.hpp"
#include "claude/locator.hpp"

namespace kelvara_vort::claude {

std::string install_command_line(std::string_view script_url) {
  return "curl --proto '=https' --tlsv1.2 -fsSL " + base::shell_quote(script_url) + " | bash";
}

Answer claude_install(std::string_view script_url, ChannelHandle on_line) {
  // The builder puts /bin first in the child's PATH, ahead of the user's
  // folders, so the pipeline's `bash` is the system's.
  base::ChildCommand command = child_command("/bin/bash");
  command.args = {"-c", install_command_line(script_url)};
  command.stdin_mode = base::Stdio::Null;
  command.stdout_mode = base::Stdio::Pipe;
  command.stderr_mode = base::Stdio::Pipe;
  auto shell = base::Child::spawn(command);
  if (!shell) return Answer::reject(kInstallStartFailed);

  // Neither forwarder reads before both exist: without the second the
  // installation is undone, and a pipe that is being read cannot be closed
  // under its reader (the script's own children may hold it open for long).
  auto both_made = std::make_shared<base::StartGate>();
  auto out = start_line_forwarder(shell->take_stdout(), on_line, both_made);
  if (!out) {
    shell->kill_and_wait();
    return Answer::reject(kInstallStartFailed);
  }
  auto err = start_line_forwarder(shell->take_stderr(), std::move(on_line), both_made);
  if (!err) {
    shell->kill_and_wait();
    both_made->close();
    out->join();
    return Answer::reject(kInstallStartFailed);
  }
  both_made->open();

  auto status = shell->wait();
  if (!status) {
    // Without the shell's end there is no telling when the pipes end; the
    // forwarders finish on their own once the last writer has gone.
    out->detach();
    err->detach();
    return Answer::reject(kInstallInterrupted);
  }
  // Every line is on the channel before the answer. A process that the script
  // left running with the pipes open delays this until it exits too.
  out->join();
  err->join();
  if (!status->success()) return Answer::reject(kInstallFailed);
  // The script's output is never examined; the tool being findable is the
  // only proof that it worked. Its path is not kept: later commands search.
  if (!locate_claude()) return Answer::reject(kInstallFailed);
  return Answer::null();
}

}  // namespace kelvara_vort::claude

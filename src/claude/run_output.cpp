#include "claude/run_output.hpp"

#include <unistd.h>

#include "claude/line_reader.hpp"

namespace kelvara_vort::claude {

std::thread start_stderr_collector(std::shared_ptr<StderrTail> tail, UniqueFd stderr_pipe) {
  return std::thread([tail = std::move(tail), fd = std::move(stderr_pipe)] {
    read_lines(fd.get(), [&](std::string_view line) { tail->add(line); });
  });
}

void start_stdout_reader(RunOutput output) {
  std::thread([output = std::move(output)]() mutable {
    read_run_output(std::move(output), Clock::steady());
  }).detach();
}

void read_run_output(RunOutput output, const Clock& clock) {
  Nanos now = clock.now();
  StreamTranslator translator(*output.channel, now);
  read_lines(
      output.stdout_pipe.get(), [&] { now = clock.now(); },
      [&](std::string_view line) { translator.line(line, now); });
  // The tool may still be writing (after an invalid line); closing our end
  // makes its writes fail instead of blocking it forever.
  output.stdout_pipe.reset();
  translator.flush();
  if (output.stderr_collector.joinable()) output.stderr_collector.join();

  std::optional<int> code;
  if (auto child = output.registry->remove(output.id)) {
    if (auto status = child->wait(); status && status->exited) code = status->code;
  }
  ::unlink(output.task_file.c_str());
  const std::string tail = output.stderr_tail->joined();
  output.channel->send_string(exit_message(code, tail));
}

}  // namespace kelvara_vort::claude

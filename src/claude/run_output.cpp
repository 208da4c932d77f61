#include "claude/run_output.hpp"

#include <unistd.h>

#include "base/json_text.hpp"
#include "base/line_reader.hpp"
#include "base/thread_start.hpp"

namespace kelvara_vort::claude {

std::string exit_message(std::optional<int> code, std::string_view stderr_text) {
  std::string message = "{\"code\":";
  message += code ? std::to_string(*code) : "null";
  message += ",\"stderr\":";
  base::append_json_string(message, stderr_text);
  message += ",\"type\":\"vort_exit\"}";
  return message;
}

void StderrTail::add(std::string_view line) {
  if (count_ < kMaxLines) {
    lines_[(first_ + count_++) % kMaxLines].assign(line);
  } else {
    lines_[first_].assign(line);
    first_ = (first_ + 1) % kMaxLines;
  }
}

std::string StderrTail::joined() const {
  std::string text;
  for (std::size_t i = 0; i < count_; ++i) {
    if (i) text.push_back('\n');
    text += lines_[(first_ + i) % kMaxLines];
  }
  return text;
}

base::Result<std::thread> start_stderr_collector(std::shared_ptr<StderrTail> tail, base::UniqueFd stderr_pipe,
                                                 std::shared_ptr<RunTap> tap) {
  return base::start_thread([tail = std::move(tail), fd = std::move(stderr_pipe), tap = std::move(tap)] {
    base::read_lines(fd.get(), [&](std::string_view line) {
      tail->add(line);
      if (tap) tap->err_line(line);
    });
  });
}

base::Result<> start_stdout_reader(RunOutput& output) {
  return base::start_detached_with(output,
                                   [](RunOutput own) { read_run_output(std::move(own), base::Clock::steady()); });
}

void read_run_output(RunOutput output, const base::Clock& clock) {
  base::Nanos now = clock.now();
  StreamTranslator translator(*output.channel, now);
  // To the end of the output, also past a line that is not UTF-8: the tool
  // goes on undisturbed and its own exit code reaches the page.
  base::read_lines(
      output.stdout_pipe.get(), [&] { now = clock.now(); },
      [&](std::string_view line) {
        translator.line(line, now);
        if (output.tap) output.tap->out_line(line);
      });
  output.stdout_pipe.reset();
  translator.flush();
  if (output.stderr_collector.joinable()) output.stderr_collector.join();

  std::optional<int> code;
  if (auto child = output.registry->remove(output.id)) {
    if (auto status = child->wait(); status && status->exited) code = status->code;
  }
  ::unlink(output.task_file.c_str());
  if (output.tap) output.tap->ended(code);
  const std::string tail = output.stderr_tail->joined();
  output.channel->send_string(exit_message(code, tail));
}

}  // namespace kelvara_vort::claude

#include "claude/line_forwarder.hpp"

#include <unistd.h>

#include <cerrno>

#include "claude/line_reader.hpp"

namespace kelvara_vort::claude {

void forward_lines(int fd, EventChannel& channel) {
  auto end = read_lines(fd, [&channel](std::string_view line) { channel.send_string(line); });
  if (end != LinesEnd::InvalidUtf8) return;
  // The writer does not know we stopped: closing the pipe now would end it
  // with SIGPIPE (or EPIPE) at its next write, an install aborted by one odd
  // byte of output. Read on to the end and throw it away.
  char buffer[kReadBufferSize];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

std::thread start_line_forwarder(UniqueFd pipe, ChannelHandle channel) {
  return std::thread([pipe = std::move(pipe), channel = std::move(channel)]() mutable {
    forward_lines(pipe.get(), *channel);
    // Let go before the thread ends, not when its state is destroyed: the
    // front end takes the last handle's release as the channel's end.
    pipe.reset();
    channel.reset();
  });
}

}  // namespace kelvara_vort::claude

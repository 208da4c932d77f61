#include "claude/line_forwarder.hpp"

#include "base/line_reader.hpp"

namespace kelvara_vort::claude {

void forward_lines(int fd, EventChannel& channel) {
  base::read_lines(fd, [&channel](std::string_view line) { channel.send_string(line); });
}

base::Result<std::thread> start_line_forwarder(base::UniqueFd pipe, ChannelHandle channel,
                                               std::shared_ptr<base::StartGate> gate) {
  return base::start_thread([pipe = std::move(pipe), channel = std::move(channel), gate = std::move(gate)]() mutable {
    if (!gate || gate->wait()) forward_lines(pipe.get(), *channel);
    // Let go before the thread ends, not when its state is destroyed: the
    // front end takes the last handle's release as the channel's end.
    pipe.reset();
    channel.reset();
  });
}

}  // namespace kelvara_vort::claude

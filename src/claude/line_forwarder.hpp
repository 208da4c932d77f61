// Line forwarders: threads that send the lines of one child pipe, in order,
// on a line channel (the install script's output, the sign-in tool's output).
//
// Lines are cut as read_lines() cuts them: "\n" and one "\r" before it
// removed, a last line without "\n" counts, and a read error ends the pipe
// as end of data would. A line that is not valid UTF-8 ends the forwarding:
// neither it nor anything after it is sent, but the pipe is still read to
// its end and the rest thrown away, so that the child never writes into a
// closed pipe. A send that fails is ignored: the page may have gone away,
// and the child must still be drained to its end.
#pragma once

#include <memory>
#include <thread>

#include "base/result.hpp"
#include "base/thread_start.hpp"
#include "base/unique_fd.hpp"
#include "claude/event_channel.hpp"

namespace kelvara_vort::claude {

// Sends every line of `fd` on `channel` until the pipe ends. Does not close
// `fd`. For threads that have more to do once the output has ended.
void forward_lines(int fd, EventChannel& channel);

// Starts a thread that forwards `pipe` and, at its end, closes the pipe and
// releases its channel handle. It first waits for `gate` to open (none: it
// starts at once); closed, it lets go of both without reading. The caller
// joins it or detaches it. Refused, the pipe is closed and the handle
// released on the caller's thread.
[[nodiscard]] base::Result<std::thread> start_line_forwarder(base::UniqueFd pipe, ChannelHandle channel,
                                                             std::shared_ptr<base::StartGate> gate = nullptr);

}  // namespace kelvara_vort::claude

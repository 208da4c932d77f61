// Turning a run's stream-JSON output into the messages the page understands.
//
// Per line, in this order: a line holding "input_json_delta" (quotes
// included) is only measured and, at most every 500 ms, reported as
// progress; a line holding "text_delta" whose /event/delta/text is a string
// adds that text to a batch sent at most every 150 ms; every other line first
// sends the batch, then goes to the page unchanged. Input-delta lines come by
// the thousand while a tool call's input streams, so they are found by a byte
// search, never parsed, and cost no allocation.
//
// Every message goes out with EventChannel::send_string: the page receives a
// string whose content is the JSON object (or the forwarded line).
//
// Time is passed in, from a monotonic clock: the reader takes it once per
// pipe read, not per line (reading the clock can cost more than handling a
// short line), and tests pass whatever times they need.
//
// Thread safety: a StreamTranslator belongs to one thread (the stdout
// reader).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "claude/event_channel.hpp"

namespace kelvara_vort::claude {

inline constexpr base::Nanos kProgressInterval = 500'000'000;
inline constexpr base::Nanos kTextInterval = 150'000'000;

class StreamTranslator {
 public:
  // The interval rules start at `start`: the first input-delta line reports
  // at once, text waits 150 ms from there.
  StreamTranslator(EventChannel& channel, base::Nanos start);

  // One line, without its terminator, that was read at `now`.
  void line(std::string_view line, base::Nanos now);
  // Sends the text batch if it holds anything; the text timer is untouched.
  void flush();

  std::uint64_t input_bytes() const { return input_bytes_; }

 private:
  void send_progress();

  EventChannel& channel_;
  std::string batch_;
  std::uint64_t input_bytes_ = 0;
  base::Nanos last_progress_;
  base::Nanos last_text_;
};

}  // namespace kelvara_vort::claude

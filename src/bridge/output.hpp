// vort-bridge's protocol output: whole lines, one writer at a time, and the
// count of what is still outstanding (calls not yet answered and channels
// some thread still holds), which the end of input waits for.
//
// Lifetime: the program makes one Output at start and never destroys it;
// detached command and run threads write to it and may still be running
// while the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "claude/event_channel.hpp"

namespace kelvara_vort::bridge {

class Output {
 public:
  // `fd` carries the protocol; the Output never closes it.
  explicit Output(int fd) : fd_(fd) {}

  // A reader that went away is not our problem; the work goes on.
  void write(const std::string& line);

  void begin();
  void end();
  void wait_idle();
  // wait_idle() for at most `limit`; true when nothing is outstanding.
  bool wait_idle_for(std::chrono::milliseconds limit);

 private:
  std::mutex write_mutex_;
  std::mutex count_mutex_;
  std::condition_variable idle_;
  long outstanding_ = 0;
  const int fd_;
};

// A channel of one call: each message becomes a {"channel":N,"message":…}
// line. Outstanding from construction until the last holder lets it go.
class BridgeChannel final : public claude::EventChannel {
 public:
  BridgeChannel(Output& output, std::uint32_t id) : output_(output), id_(id) { output_.begin(); }
  ~BridgeChannel() override { output_.end(); }
  void send(std::string json) override;

 private:
  Output& output_;
  std::uint32_t id_;
};

}  // namespace kelvara_vort::bridge

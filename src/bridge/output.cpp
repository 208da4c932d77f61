#include "bridge/output.hpp"

#include "base/process.hpp"
#include "bridge/protocol.hpp"

namespace kelvara_vort::bridge {

void Output::write(const std::string& line) {
  std::lock_guard lock(write_mutex_);
  base::write_all(fd_, line.data(), line.size());
}

void Output::begin() {
  std::lock_guard lock(count_mutex_);
  ++outstanding_;
}

void Output::end() {
  std::lock_guard lock(count_mutex_);
  if (--outstanding_ == 0) idle_.notify_all();
}

void Output::wait_idle() {
  std::unique_lock lock(count_mutex_);
  idle_.wait(lock, [this] { return outstanding_ == 0; });
}

bool Output::wait_idle_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(count_mutex_);
  return idle_.wait_for(lock, limit, [this] { return outstanding_ == 0; });
}

void BridgeChannel::send(std::string json) { output_.write(bridge_channel_line(id_, json)); }

}  // namespace kelvara_vort::bridge

// An event channel that keeps what is sent, for tests of the driver that run
// without a front end. Messages sent as JSON strings are stored decoded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/event_channel.hpp"

namespace vort_test {

class RecordingChannel final : public kelvara_vort::claude::EventChannel {
 public:
  void send(std::string json) override {
    auto value = nlohmann::json::parse(json, nullptr, false);
    std::lock_guard lock(mutex_);
    raw_.push_back(json);
    strings_.push_back(value.is_string() ? value.get<std::string>() : "<not a JSON string: " + json + ">");
  }
  // The content of each message sent so far, in order.
  std::vector<std::string> strings() const {
    std::lock_guard lock(mutex_);
    return strings_;
  }
  // The JSON text of each message exactly as sent.
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> raw_;
  std::vector<std::string> strings_;
};

}  // namespace vort_test

// The decoded arguments of claude_run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "claude/event_channel.hpp"

namespace kelvara_vort::claude {

// One attachment: the name the customer's computer knew, the content in Base64.
struct RunFile {
  std::string name;
  std::string data;
};

// For every optional member, a missing key and JSON null are the same.
struct RunRequest {
  std::string prompt;
  std::string token;
  std::optional<std::string> resume;
  std::optional<std::vector<RunFile>> files;
  std::optional<std::string> system;  // present: a Studio run
  std::optional<bool> web;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  ChannelHandle on_event;
};

}  // namespace kelvara_vort::claude

// What claude_run is given: the call's decoded arguments, and what the
// application hands every run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "claude/event_channel.hpp"
#include "claude/run_tap.hpp"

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

// What the front end hands to claude_run: the data folder, resolved on each
// use, the agency's MCP endpoint, and the developer build's recorder of runs
// (empty everywhere else).
struct AppHandle {
  std::function<std::optional<std::string>()> data_folder;
  std::string mcp_url;
  RunTaps tap_runs = {};
};

}  // namespace kelvara_vort::claude

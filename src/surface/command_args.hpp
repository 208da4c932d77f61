// Decoding a call's JSON arguments into typed values, key by key in the
// command's order; the first failure rejects the call with a text that names
// the command and the key (and, for a wrong value, what was expected).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/claude_state.hpp"
#include "claude/event_channel.hpp"
#include "claude/run_request.hpp"

namespace kelvara_vort::surface {

// Turns the page's channel number into a channel the driver can send on;
// returns null when the front end has no such channel.
using OpenChannel = std::function<claude::ChannelHandle(std::uint32_t id)>;

class ArgDecoder {
 public:
  // `args` that is not a JSON object counts as having every key missing.
  ArgDecoder(std::string_view command, const nlohmann::json& args, const OpenChannel& open_channel);
  // It keeps references: the arguments must outlive it.
  ArgDecoder(std::string_view, const nlohmann::json&&, const OpenChannel&) = delete;

  // Each returns false and sets error() on failure; then decode nothing more.
  bool string(std::string_view key, std::string& out);
  bool optional_string(std::string_view key, std::optional<std::string>& out);
  bool optional_bool(std::string_view key, std::optional<bool>& out);
  bool optional_files(std::string_view key, std::optional<std::vector<claude::RunFile>>& out);
  bool run_id(std::string_view key, claude::RunId& out);
  // A channel reference is exactly {"__channel": N}, N an unsigned 32-bit integer.
  bool channel(std::string_view key, claude::ChannelHandle& out);

  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* member(std::string_view key) const;
  bool missing(std::string_view key);
  bool invalid(std::string_view key, std::string_view expected);

  std::string command_;
  const nlohmann::json& args_;
  const OpenChannel& open_channel_;
  std::string error_;
};

// claude_run's arguments in their decoding order: prompt, token, resume,
// files, system, web, model, effort, onEvent.
std::optional<claude::RunRequest> decode_run_request(ArgDecoder& decoder);

// A RunFile is {"name": string, "data": string} (other members ignored) or
// ["name", "data"]; anything else is nothing.
std::optional<claude::RunFile> decode_run_file(const nlohmann::json& value);

}  // namespace kelvara_vort::surface

// Decoding a call's JSON arguments into typed values, key by key in the
// command's order; the first failure rejects the call with a text that names
// the command and the key (and, for a wrong value, what was expected).
//
// Decoding looks at the arguments only. A channel argument decodes to the
// page's number for it; the caller opens it once every argument has been
// decoded, so that a call refused for a bad argument never opens one.
//
// Why a bool and error(), not a Result per key (base/result.hpp): a
// command decodes a sequence of keys and stops at the first that fails, and
// the call is refused with that key's text whichever it was. With a flag per
// step and the text kept by the decoder, the sequence is one && chain into
// the request's fields (claude_run's nine keys are one expression); a Result
// per key would take a check, a return and a move for each.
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
#include "intake/call_json.hpp"

namespace kelvara_vort::intake {

// A channel reference as the page wrote it, not yet opened.
struct ChannelRef {
  std::string_view key;  // the argument that carried it
  std::uint32_t number = 0;
};

// Turns the page's channel number into a channel the driver can send on;
// returns null when the front end has no such channel.
using OpenChannel = std::function<claude::ChannelHandle(std::uint32_t number)>;

class ArgDecoder {
 public:
  // `args` that is not a JSON object counts as having every key missing.
  ArgDecoder(std::string_view command, const ParsedJson& args);
  // It keeps a reference: the arguments must outlive it.
  ArgDecoder(std::string_view, const ParsedJson&&) = delete;

  // Each returns false and sets error() on failure; then decode nothing more.
  bool string(std::string_view key, std::string& out);
  bool optional_string(std::string_view key, std::optional<std::string>& out);
  bool optional_bool(std::string_view key, std::optional<bool>& out);
  bool optional_files(std::string_view key, std::optional<std::vector<claude::RunFile>>& out);
  bool run_id(std::string_view key, claude::RunId& out);
  // A channel reference is exactly {"__channel": N}, N an unsigned 32-bit integer.
  bool channel(std::string_view key, ChannelRef& out);

  // After decoding: opens `ref` through the front end. False, with error()
  // set, when the front end has no such channel.
  bool open(const ChannelRef& ref, const OpenChannel& open_channel, claude::ChannelHandle& out);

  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* member(std::string_view key) const;
  bool missing(std::string_view key);
  bool invalid(std::string_view key, std::string_view expected);

  std::string command_;
  const ParsedJson& args_;
  std::string error_;
};

// claude_run's arguments in their decoding order: prompt, token, resume,
// files, system, web, model, effort, onEvent. The request's channel is left
// to be opened from `on_event`. Nothing when a key fails; the decoder's
// error() says which.
std::optional<claude::RunRequest> decode_run_request(ArgDecoder& decoder, ChannelRef& on_event);

// A RunFile is {"name": string, "data": string} (other members ignored) or
// ["name", "data"]; anything else is nothing. `repeated`: the member names
// the object gave more than once; "name" or "data" among them is nothing.
std::optional<claude::RunFile> decode_run_file(const nlohmann::json& value,
                                               const std::vector<std::string>& repeated = {});

}  // namespace kelvara_vort::intake

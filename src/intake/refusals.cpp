/*
 * Builds each refusal as a fresh string from the caller's views, so the result outlives them;
 * names, keys and reasons are copied in unescaped.
 */
#include "intake/refusals.hpp"

namespace kelvara_vort::intake {

namespace {
std::string command_prefix(std::string_view command) { return "Command " + std::string(command) + ": "; }
}  // namespace

// Does not use command_prefix(), because this text has no colon after the name.
std::string access_refusal(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::string missing_key_refusal(std::string_view command, std::string_view key) {
  return command_prefix(command) + "missing required key " + std::string(key);
}

std::string invalid_value_refusal(std::string_view command, std::string_view key, std::string_view why) {
  return command_prefix(command) + "invalid value for key " + std::string(key) + ": " + std::string(why);
}

std::string invalid_arguments_refusal(std::string_view command, std::string_view why) {
  return command_prefix(command) + "invalid arguments: " + std::string(why);
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view invalid_call_refusal() { return "Invalid call"; }

}  // namespace kelvara_vort::intake

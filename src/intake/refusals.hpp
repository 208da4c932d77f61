// Every text with which the command surface refuses a call, one function per
// kind. The page API script has its own copy of the one kind it writes itself
// ("Command <name>: invalid arguments: <why>", for arguments it cannot send)
// and of the relay's "the call did not reach the application"; nothing else
// spells these texts out.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::intake {

// "Command <name> not allowed by ACL", with the name as the caller wrote it:
// a name that is not a command, or a caller the access list refuses.
std::string access_refusal(std::string_view name);

// "Command <command>: missing required key <key>".
std::string missing_key_refusal(std::string_view command, std::string_view key);

// "Command <command>: invalid value for key <key>: <why>".
std::string invalid_value_refusal(std::string_view command, std::string_view key, std::string_view why);

// "Command <command>: invalid arguments: <why>".
std::string invalid_arguments_refusal(std::string_view command, std::string_view why);

// "Invalid call": a page's post that is not a call in the page API's form
// (no command name, or not the three members of one).
std::string_view invalid_call_refusal();

}  // namespace kelvara_vort::intake

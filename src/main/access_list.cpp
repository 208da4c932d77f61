/*
 * Allows a call only if the command name is known, the window is labelled "main", and the page is
 * local or on the agency site; a local caller's URL is never parsed.
 */
#include "main/access_list.hpp"

#include <algorithm>
#include <array>

#include "main/agency_site.hpp"
#include "main/command_names.hpp"

namespace kelvara_vort::shell {

bool access_allowed(std::string_view command, const Caller& caller) {
  if (!is_command_name(command)) return false;
  if (caller.window_label != "main") return false;
  return caller.local || is_agency_url(caller.url);
}

std::string access_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace kelvara_vort::shell

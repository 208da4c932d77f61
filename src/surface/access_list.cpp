#include "surface/access_list.hpp"

namespace kelvara_vort::surface {

bool access_allowed(const AgencySite& site, Command, const Caller& caller) {
  // Every command has the same three grants.
  if (caller.window_label != "main") return false;
  return caller.local || site.is_agency_url(caller.url);
}

std::string access_refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace kelvara_vort::surface

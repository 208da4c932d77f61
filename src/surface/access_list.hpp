// Which pages in which windows may call which commands. Checked by the
// dispatcher for every call before its command runs; a refused call has no
// effect at all.
//
// Grants: each of the seven commands, to the window labelled "main", for the
// application's own local page and for https pages on the agency host or its
// www host (any port, any path). Nothing else is granted to any page: a name
// that is not one of the seven commands never gets this far.
#pragma once

#include <string>
#include <string_view>

#include "surface/agency_site.hpp"
#include "surface/command.hpp"

namespace kelvara_vort::surface {

struct Caller {
  bool local = false;        // a page the application serves from its own files
  std::string url;           // the page's current URL, when remote
  std::string window_label;  // the calling window
};

bool access_allowed(const AgencySite& site, Command command, const Caller& caller);

// "Command <name> not allowed by ACL", with the name as the page wrote it.
std::string access_refusal(std::string_view name);

}  // namespace kelvara_vort::surface

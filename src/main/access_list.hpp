// Which pages in which windows may call which commands. Checked by the front
// end for every call before it reaches the dispatcher; a refused call has no
// effect at all.
//
// Grants: each of the seven commands, to the window labelled "main", for the
// application's own local page and for https pages on the agency host or its
// www host (any port, any path). Nothing else is granted to any page.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::shell {

struct Caller {
  bool local = false;        // a page the application serves from its own files
  std::string url;           // the page's current URL, when remote
  std::string window_label;  // the calling window
};

bool access_allowed(std::string_view command, const Caller& caller);

// "Command <name> not allowed by ACL"
std::string access_refusal(std::string_view command);

}  // namespace kelvara_vort::shell

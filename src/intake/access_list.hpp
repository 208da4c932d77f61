// Which pages in which windows may call which commands. Checked by the
// intake for every call before its command runs; a refused call has no
// effect at all.
//
// Grants: each of the seven commands, to the window labelled "main", for the
// application's own local page and for https pages on the agency host or its
// www host (any port, any path). Nothing else is granted to any page: a name
// that is not one of the seven commands never gets this far.
#pragma once

#include <string>
#include <string_view>

#include "intake/agency_site.hpp"
#include "intake/command.hpp"

namespace kelvara_vort::intake {

// The label of the window the application opens on the dashboard, the only
// one whose pages may call.
inline constexpr std::string_view kMainWindowLabel = "main";

// A page as the access list sees it.
struct Page {
  bool local = false;  // a page the application serves from its own files
  std::string url;     // its URL, when remote
};

// Who makes a call. A view's URL moves on to the next page as soon as a
// navigation starts, while the old document can still run scripts; so the
// calling document and what its view shows now are both looked at, and a
// page that navigates with a call in flight cannot slip through. A front end
// that knows only one page gives it for both.
struct Caller {
  Page document;             // the document that made the call
  Page view;                 // what the calling view shows now
  std::string window_label;  // the calling window; empty when it is not known
};

// Both pages of the caller must be granted `command` in its window.
bool access_allowed(const AgencySite& site, Command command, const Caller& caller);

}  // namespace kelvara_vort::intake

#include "intake/access_list.hpp"

namespace kelvara_vort::intake {

namespace {
bool granted(const AgencySite& site, const Page& page) { return page.local || site.is_agency_url(page.url); }
}  // namespace

bool access_allowed(const AgencySite& site, Command, const Caller& caller) {
  // Every command has the same three grants.
  if (caller.window_label != kMainWindowLabel) return false;
  return granted(site, caller.document) && granted(site, caller.view);
}

}  // namespace kelvara_vort::intake

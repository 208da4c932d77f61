#include "page/navigation_policy.hpp"

#include "intake/url.hpp"

namespace kelvara_vort::page {

NavigationDecision refuse_outside(std::string_view text) {
  // A URL our parser is unsure of is never handed over: we would not know
  // what the launcher makes of it.
  auto url = intake::parse_url(text);
  if (!url) return NavigationDecision::Refuse;
  const std::string& scheme = url->scheme;
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    return NavigationDecision::RefuseAndOpenOutside;
  }
  return NavigationDecision::Refuse;
}

NavigationDecision decide_navigation(const intake::AgencySite& site, std::string_view text) {
  auto url = intake::parse_url(text);
  if (!url) return NavigationDecision::Refuse;
  const std::string& scheme = url->scheme;
  if (scheme == "about" || scheme == "blob" || scheme == "data") return NavigationDecision::Allow;
  if (site.is_agency_url(*url)) return NavigationDecision::Allow;
  if (site.is_payment_url(*url)) return NavigationDecision::Allow;
  return refuse_outside(text);
}

NavigationDecision decide_new_window(const intake::AgencySite& site, std::string_view text) {
  if (site.is_agency_url(text)) return NavigationDecision::Allow;
  return refuse_outside(text);
}

}  // namespace kelvara_vort::page

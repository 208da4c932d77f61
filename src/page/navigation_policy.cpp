/*
 * Sorts a URL text into show, hand out or drop by comparing its scheme and host with the window's
 * sites. Navigation and new windows each test what they allow first and pass the rest to
 * refuse_outside(), which never answers Allow.
 */
#include "page/navigation_policy.hpp"

#include "intake/url.hpp"

namespace kelvara_vort::page {

WindowSites WindowSites::of(const intake::Deployment& deployment) {
  return {intake::AgencySite::of(deployment), deployment.payment_domain};
}

bool is_payment_url(std::string_view payment_domain, const intake::Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  std::string_view candidate = *url.host;
  if (candidate == payment_domain) return true;
  // The dot must stand right before the suffix: for pay.example (11 characters), shop.pay.example
  // has it at 16 - 11 - 1 = 4 and passes, while mypay.example has a 'y' there and fails. The
  // length test comes first to keep that index from wrapping below zero.
  return candidate.size() > payment_domain.size() && candidate.ends_with(payment_domain) &&
         candidate[candidate.size() - payment_domain.size() - 1] == '.';
}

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

NavigationDecision decide_navigation(const WindowSites& sites, std::string_view text) {
  auto url = intake::parse_url(text);
  if (!url) return NavigationDecision::Refuse;
  const std::string& scheme = url->scheme;
  if (scheme == "about" || scheme == "blob" || scheme == "data") return NavigationDecision::Allow;
  if (sites.agency.is_agency_url(*url)) return NavigationDecision::Allow;
  if (is_payment_url(sites.payment_domain, *url)) return NavigationDecision::Allow;
  return refuse_outside(text);
}

NavigationDecision decide_new_window(const WindowSites& sites, std::string_view text) {
  // Payment pages and in-page schemes are not tested here, so a payment page goes to the system's
  // application and a blob is dropped.
  if (sites.agency.is_agency_url(text)) return NavigationDecision::Allow;
  return refuse_outside(text);
}

}  // namespace kelvara_vort::page

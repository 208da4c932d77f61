#include "intake/agency_site.hpp"

namespace kelvara_vort::intake {

AgencySite AgencySite::of(const Deployment& deployment) {
  return {deployment.agency_host,
          deployment.dashboard_url.starts_with("http://") && is_loopback_host(deployment.agency_host)};
}

bool AgencySite::is_agency_url(const Url& url) const {
  if (!(url.scheme == "https" || (plain_http && url.scheme == "http")) || !url.host) return false;
  std::string_view candidate = *url.host;
  return candidate == host ||
         (candidate.size() == host.size() + 4 && candidate.starts_with("www.") && candidate.substr(4) == host);
}

bool AgencySite::is_agency_url(std::string_view text) const {
  auto url = parse_url(text);
  return url && is_agency_url(*url);
}

}  // namespace kelvara_vort::intake

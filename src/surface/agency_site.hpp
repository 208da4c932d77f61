// Which URLs belong to the agency's site and to the payment provider. Shared
// by the navigation rules and the access list; the hosts come from the
// deployment the program was started with.
#pragma once

#include <string>
#include <string_view>

#include "claude/deployment.hpp"
#include "surface/url.hpp"

namespace kelvara_vort::surface {

struct AgencySite {
  std::string host;            // the agency's site, without "www."
  std::string payment_domain;  // the payment provider's registrable domain
  // The dashboard itself is served over plain http: only ever a server on
  // this machine (the build settings and the developer build's --dashboard
  // accept http for loopback hosts only), for development and tests.
  bool plain_http = false;

  static AgencySite of(const claude::Deployment& deployment) {
    return {deployment.agency_host, deployment.payment_domain, deployment.dashboard_url.starts_with("http://")};
  }

  // https (or http, with plain_http), and the host is the agency host or its
  // www form. Port, path, query and fragment are not looked at.
  bool is_agency_url(const Url& url) const;
  bool is_agency_url(std::string_view text) const;

  // https, and the host is the payment provider's domain or any subdomain of it.
  bool is_payment_url(const Url& url) const;
};

}  // namespace kelvara_vort::surface

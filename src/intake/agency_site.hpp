// Which URLs belong to the agency's site. Shared by the access list and the
// navigation rules; the host comes from the deployment the program was
// started with.
#pragma once

#include <string>
#include <string_view>

#include "intake/deployment.hpp"
#include "intake/url.hpp"

namespace kelvara_vort::intake {

struct AgencySite {
  std::string host;  // the agency's site, without "www."
  // The agency's pages may come over plain http: only when the agency host
  // itself is this machine and the dashboard is served that way, for
  // development and tests. Never for a remote host, whatever the dashboard
  // URL says: anyone on the network path could rewrite such a page and
  // would be given the commands.
  bool plain_http = false;

  static AgencySite of(const Deployment& deployment);

  // https (or http, with plain_http), and the host is the agency host or its
  // www form. Port, path, query and fragment are not looked at.
  bool is_agency_url(const Url& url) const;
  bool is_agency_url(std::string_view text) const;
};

}  // namespace kelvara_vort::intake

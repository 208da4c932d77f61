/*
 * Compares a parsed URL's scheme and host with the build's settings; text that does not parse
 * matches nothing. Parsed hosts are lower case, so the settings must be too.
 */
#include "main/agency_site.hpp"

#include <string>

#include "kelvara_vort/settings.hpp"

namespace kelvara_vort::shell {

bool is_agency_url(const Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  const std::string& host = *url.host;
  return host == settings::agency_host ||
         (host.size() == settings::agency_host.size() + 4 && host.starts_with("www.") &&
          std::string_view(host).substr(4) == settings::agency_host);
}

bool is_agency_url(std::string_view text) {
  auto url = parse_url(text);
  return url && is_agency_url(*url);
}

bool is_payment_url(const Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  std::string_view host = *url.host, domain = settings::payment_domain;
  if (host == domain) return true;
  // The dot test keeps out lookalikes: for domain "pay.example", "api.pay.example" matches but
  // "notpay.example" does not.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace kelvara_vort::shell

// Which URLs belong to the agency's site and to the payment provider. Shared
// by the navigation rules and the access list; hosts come from the build's
// deployment settings.
#pragma once

#include <string_view>

#include "main/url.hpp"

namespace kelvara_vort::shell {

// https, and the host is the agency host or its www form. Port, path, query
// and fragment are not looked at.
bool is_agency_url(const Url& url);
bool is_agency_url(std::string_view text);

// https, and the host is the payment provider's domain or any subdomain of it.
bool is_payment_url(const Url& url);

}  // namespace kelvara_vort::shell

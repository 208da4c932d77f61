// Which URLs the window may show and which it hands to the system.
//
// Pure functions of the URL text, consulted by the web view's navigation and
// new-window hooks; the hooks only translate the decision into WebKit calls.
// The window stays on the agency's site: the agency pages over https, the
// payment provider's pages over https (also as frames) and the in-page
// schemes about, blob and data. Everything else is refused in the window, and
// only http, https, mailto and tel are handed to the system's default
// application; any other scheme (file, custom application schemes, about in a
// new window, …) is dropped, because handing an arbitrary URL to the desktop
// launcher can start arbitrary programs.
#pragma once

#include <string>
#include <string_view>

#include "intake/agency_site.hpp"
#include "intake/deployment.hpp"
#include "intake/url.hpp"

namespace kelvara_vort::page {

// The sites the window stays on: the agency's, and the payment provider's,
// whose pages the dashboard shows to take a payment.
struct WindowSites {
  intake::AgencySite agency;
  std::string payment_domain;  // the payment provider's registrable domain

  static WindowSites of(const intake::Deployment& deployment);
};

// https, and the host is the payment provider's domain or any subdomain of it.
bool is_payment_url(std::string_view payment_domain, const intake::Url& url);

enum class NavigationDecision {
  Allow,                  // proceeds in the window (or, for a new window, opens one)
  RefuseAndOpenOutside,   // refused here; the URL goes to the system's default application
  Refuse,                 // refused here and dropped
};

// Every navigation of the window's web view, main frame and frames alike.
NavigationDecision decide_navigation(const WindowSites& sites, std::string_view url);

// Every request of the page to open a new window: window.open() and links or
// forms with a new-window target. Only agency pages get a window.
NavigationDecision decide_new_window(const WindowSites& sites, std::string_view url);

// What happens to a URL that the window refuses: handed to the system when
// its scheme is http, https, mailto or tel, else dropped.
NavigationDecision refuse_outside(std::string_view url);

}  // namespace kelvara_vort::page

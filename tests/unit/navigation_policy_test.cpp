#include <gtest/gtest.h>

#include "page/navigation_policy.hpp"

namespace kelvara_vort::page {
namespace {

const WindowSites kSites{{"vort.kelvara.cz"}, "stripe.com"};
constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Outside = NavigationDecision::RefuseAndOpenOutside;
constexpr auto Drop = NavigationDecision::Refuse;

struct Case {
  const char* url;
  NavigationDecision navigation;
  NavigationDecision new_window;
};

TEST(NavigationPolicy, EveryUrlKindDecidesExplicitly) {
  const Case cases[] = {
      // The agency's own pages, on any port, path, query or fragment.
      {"https://vort.kelvara.cz/dashboard", Allow, Allow},
      {"https://www.vort.kelvara.cz/", Allow, Allow},
      {"https://vort.kelvara.cz:8443/x?y=1#z", Allow, Allow},
      {"HTTPS://VORT.KELVARA.CZ/dashboard", Allow, Allow},
      // Only https and only the two hosts: plain http, other subdomains and
      // look-alike hosts go to the system browser.
      {"http://vort.kelvara.cz/dashboard", Outside, Outside},
      {"HtTp://vort.kelvara.cz/", Outside, Outside},
      {"https://app.vort.kelvara.cz/", Outside, Outside},
      {"https://vort.kelvara.cz.evil.com/", Outside, Outside},
      {"https://evil.com\\@vort.kelvara.cz/", Outside, Outside},
      // Payment pages stay in the window (also as frames) but never get a
      // window of their own.
      {"https://stripe.com/", Allow, Outside},
      {"https://checkout.stripe.com/c/pay", Allow, Outside},
      {"https://js.a.b.stripe.com/v3", Allow, Outside},
      {"https://notstripe.com/", Outside, Outside},
      {"http://checkout.stripe.com/", Outside, Outside},
      // In-page schemes stay in the window; a new window for them is refused
      // and, as they are not ours to hand over, dropped.
      {"about:blank", Allow, Drop},
      {"about:srcdoc", Allow, Drop},
      {"blob:https://vort.kelvara.cz/4f1c", Allow, Drop},
      {"data:text/html,<p>hi</p>", Allow, Drop},
      // Mail and phone links go to the system's applications.
      {"mailto:podpora@kelvara.cz", Outside, Outside},
      {"tel:+420123456789", Outside, Outside},
      {"https://example.com/", Outside, Outside},
      // Any other scheme is dropped: the desktop launcher would run whatever
      // handles it.
      {"file:///etc/passwd", Drop, Drop},
      {"javascript:alert(1)", Drop, Drop},
      {"ftp://example.com/x", Drop, Drop},
      {"vscode://file/etc/passwd", Drop, Drop},
      {"kelvara-vort://app/index.html", Drop, Drop},
      {"smb://server/share", Drop, Drop},
      // What does not parse is never handed over.
      {"", Drop, Drop},
      {"https://vort%2ekelvara.cz/", Drop, Drop},
      {"not a url", Drop, Drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(decide_navigation(kSites, c.url), c.navigation);
    EXPECT_EQ(decide_new_window(kSites, c.url), c.new_window);
  }
}

TEST(NavigationPolicy, PaymentPagesAreTheDomainAndItsSubdomainsOverHttps) {
  struct PaymentCase {
    const char* url;
    bool payment;
  } cases[] = {
      {"https://stripe.com/", true},
      {"https://checkout.stripe.com/pay", true},
      {"https://a.b.stripe.com/", true},
      {"https://STRIPE.com/", true},
      {"https://notstripe.com/", false},
      {"https://stripe.com.evil.com/", false},
      {"http://checkout.stripe.com/", false},
      {"https://vort.kelvara.cz/dashboard", false},
      {"mailto:platby@stripe.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = intake::parse_url(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(is_payment_url(kSites.payment_domain, *url), c.payment);
  }
}

}  // namespace
}  // namespace kelvara_vort::page

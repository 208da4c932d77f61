#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/access_list.hpp"
#include "intake/agency_site.hpp"
#include "intake/refusals.hpp"
#include "intake/url.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::intake {
namespace {

// The default build's hosts.
const AgencySite kSite{"vort.kelvara.cz"};

// A caller whose document is what its view shows.
Caller at(Page page, std::string window) { return {page, page, std::move(window)}; }

// What a front end does: the name is parsed once; unknown names have no grant.
bool allowed(std::string_view name, const Caller& caller) {
  auto command = parse_command(name);
  return command && access_allowed(kSite, *command, caller);
}

struct UrlCase {
  const char* text;
  bool parses;
  const char* scheme;
  const char* host;  // nullptr: no host
};

TEST(ParseUrl, SchemeAndHostAsAWebViewWouldSeeThem) {
  const UrlCase cases[] = {
      {"https://vort.kelvara.cz/dashboard", true, "https", "vort.kelvara.cz"},
      {"HTTPS://VORT.Kelvara.CZ:8443/x?y#z", true, "https", "vort.kelvara.cz"},
      {"https://user:pw@vort.kelvara.cz/", true, "https", "vort.kelvara.cz"},
      // Backslash ends the host for special schemes: the real host is evil.com.
      {"https://evil.com\\@vort.kelvara.cz/", true, "https", "evil.com"},
      {"https://vort.kelvara.cz@evil.com/", true, "https", "evil.com"},
      {"https:vort.kelvara.cz/x", true, "https", "vort.kelvara.cz"},
      {"  https://vort.kelvara.cz/\n", true, "https", "vort.kelvara.cz"},
      {"https://vo\trt.kelvara.cz/", true, "https", "vort.kelvara.cz"},
      {"https://[::1]:8080/", true, "https", "[::1]"},
      {"mailto:a@b.cz", true, "mailto", nullptr},
      {"about:blank", true, "about", nullptr},
      {"data:text/html,hi", true, "data", nullptr},
      {"blob:https://vort.kelvara.cz/uuid", true, "blob", nullptr},
      {"file:///etc/passwd", true, "file", nullptr},
      {"custom-app://open/x", true, "custom-app", "open"},
      // What we cannot be sure of does not parse.
      {"https://vort%2ekelvara.cz/", false, "", nullptr},
      {"https://xn--vort-\xC3\xA9.cz/", false, "", nullptr},
      {"https:///", false, "", nullptr},
      {"https://vort.kelvara.cz:99999/", false, "", nullptr},
      {"https://vort.kelvara.cz:8a/", false, "", nullptr},
      {"//vort.kelvara.cz/", false, "", nullptr},
      {"no scheme", false, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.parses);
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme);
    if (c.host) {
      EXPECT_EQ(url->host.value_or("<none>"), c.host);
    } else {
      EXPECT_FALSE(url->host.has_value());
    }
  }
}

TEST(AgencySite, TheAgencyHostAndItsWwwHostOverHttps) {
  struct Case {
    const char* url;
    bool agency;
  } cases[] = {
      {"https://vort.kelvara.cz/dashboard", true},
      {"https://www.vort.kelvara.cz/", true},
      {"https://vort.kelvara.cz:444/any?q#f", true},
      {"http://vort.kelvara.cz/dashboard", false},
      {"https://app.vort.kelvara.cz/", false},
      {"https://www.www.vort.kelvara.cz/", false},
      {"https://vort.kelvara.cz.evil.com/", false},
      {"https://wwwxvort.kelvara.cz/", false},
      {"https://stripe.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_url(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(kSite.is_agency_url(*url), c.agency);
  }
}

TEST(AccessList, OnlyTheSevenCommandsFromAgencyPagesInTheMainWindow) {
  const Caller dashboard = at({false, "https://vort.kelvara.cz/dashboard"}, "main");
  for (const char* cmd : {"claude_status", "claude_install", "claude_login", "claude_login_terminal",
                          "claude_login_cancel", "claude_run", "claude_cancel"}) {
    SCOPED_TRACE(cmd);
    EXPECT_TRUE(allowed(cmd, dashboard));
    EXPECT_TRUE(allowed(cmd, at({false, "https://www.vort.kelvara.cz:8443/x"}, "main")));
    EXPECT_TRUE(allowed(cmd, at({true, ""}, "main")));
    EXPECT_FALSE(allowed(cmd, at({false, "https://checkout.stripe.com/pay"}, "main")));
    EXPECT_FALSE(allowed(cmd, at({false, "https://app.vort.kelvara.cz/"}, "main")));
    EXPECT_FALSE(allowed(cmd, at({false, "http://vort.kelvara.cz/dashboard"}, "main")));
    EXPECT_FALSE(allowed(cmd, at({false, "https://vort.kelvara.cz/dashboard"}, "other")));
    EXPECT_FALSE(allowed(cmd, at({true, ""}, "other")));
  }
  // Shell operations and the URL opener's own command are granted to no page.
  for (const char* cmd : {"plugin:opener|open_url", "plugin:window|title", "Claude_Status", "claude_status ",
                          "claude_statu", ""}) {
    SCOPED_TRACE(cmd);
    EXPECT_FALSE(allowed(cmd, dashboard));
    EXPECT_FALSE(allowed(cmd, at({true, ""}, "main")));
  }
  EXPECT_EQ(access_refusal("claude_run"), "Command claude_run not allowed by ACL");
  EXPECT_EQ(access_refusal("Claude_Status"), "Command Claude_Status not allowed by ACL");
}

// A view's URL moves on as soon as a navigation starts, while the old
// document still runs: a call is allowed only when both are the agency's.
TEST(AccessList, TheCallingDocumentAndWhatItsViewShowsBothCount) {
  const Page agency{false, "https://vort.kelvara.cz/dashboard"};
  const Page payment{false, "https://checkout.stripe.com/pay"};
  const Page local{true, ""};
  EXPECT_TRUE(allowed("claude_run", Caller{agency, agency, "main"}));
  EXPECT_TRUE(allowed("claude_run", Caller{local, agency, "main"}));
  EXPECT_FALSE(allowed("claude_run", Caller{agency, payment, "main"}));
  EXPECT_FALSE(allowed("claude_run", Caller{payment, agency, "main"}));
  EXPECT_FALSE(allowed("claude_run", Caller{agency, Page{}, "main"}));
  EXPECT_FALSE(allowed("claude_run", Caller{agency, agency, ""}));  // a window the front end does not know
}

TEST(Commands, EachNameParsesToItsOwnCommandOnly) {
  for (const auto& entry : kCommands) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(parse_command(entry.name), entry.command);
    EXPECT_EQ(info(entry.command).name, entry.name);
  }
  EXPECT_EQ(info(Command::Cancel).answered, Answered::OnCallersThread);
  EXPECT_EQ(info(Command::LoginCancel).answered, Answered::OnCallersThread);
  EXPECT_EQ(info(Command::LoginTerminal).answered, Answered::OnOwnThread);
  EXPECT_EQ(info(Command::Run).answered, Answered::OnOwnThread);
  EXPECT_EQ(info(Command::Status).answered, Answered::AsProbe);
}

// Plain http is granted by the agency host, not by the dashboard URL's
// scheme: a deployment whose dashboard is a loopback http page (which the
// build settings refuse unless it is on the agency host) never grants plain
// http pages of a remote agency host.
TEST(AgencySite, PlainHttpOnlyWhenTheAgencyHostIsThisMachine) {
  struct Case {
    const char* agency_host;
    const char* dashboard_url;
    const char* page;
    bool agency;
  } cases[] = {
      {"vort.kelvara.cz", "http://127.0.0.1/dashboard", "http://vort.kelvara.cz/dashboard", false},
      {"vort.kelvara.cz", "http://127.0.0.1/dashboard", "http://www.vort.kelvara.cz/", false},
      {"vort.kelvara.cz", "http://127.0.0.1/dashboard", "https://vort.kelvara.cz/dashboard", true},
      {"vort.kelvara.cz", "https://vort.kelvara.cz/dashboard", "http://vort.kelvara.cz/dashboard", false},
      {"localhost", "http://localhost:5173/dashboard", "http://localhost:5173/dashboard", true},
      {"127.0.0.1", "http://127.0.0.1:8080/dashboard", "http://127.0.0.1:9/x", true},
      {"localhost", "https://localhost:8443/dashboard", "http://localhost:8443/dashboard", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agency_host) + " " + c.dashboard_url + " " + c.page);
    Deployment deployment;
    deployment.agency_host = c.agency_host;
    deployment.payment_domain = "stripe.com";
    deployment.dashboard_url = c.dashboard_url;
    auto site = AgencySite::of(deployment);
    EXPECT_EQ(site.is_agency_url(std::string_view(c.page)), c.agency);
    EXPECT_EQ(access_allowed(site, Command::Run, at({false, c.page}, "main")), c.agency);
  }
}

}  // namespace
}  // namespace kelvara_vort::intake

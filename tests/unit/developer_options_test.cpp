// A developer build's options: which dashboards and MCP servers a developer
// may point the window at, and what the options take out of the arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "intake/access_list.hpp"
#include "intake/agency_site.hpp"
#include "options/developer_options.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::options {
namespace {

TEST(DeveloperOptions, AnotherDashboardBecomesTheAgency) {
  // A stand-alone starting point with production values in all four fields, so that a field the
  // new dashboard should replace but does not would show up below.
  intake::Deployment release;
  release.agency_host = "vort.kelvara.cz";
  release.payment_domain = "stripe.com";
  release.dashboard_url = "https://vort.kelvara.cz/dashboard";
  release.mcp_url = "https://vort.kelvara.cz/api/mcp";
  struct Case {
    const char* url;
    const char* agency_host;  // nullptr: refused
    const char* mcp_url;      // the dashboard's own origin's, never the production server's
  } cases[] = {
      {"http://localhost:5173/dashboard", "localhost", "http://localhost:5173/api/mcp"},
      {"http://127.0.0.1:8080/dashboard", "127.0.0.1", "http://127.0.0.1:8080/api/mcp"},
      {"http://[::1]:8080/", "[::1]", "http://[::1]:8080/api/mcp"},
      {"https://staging.example.com/dashboard", "staging.example.com", "https://staging.example.com/api/mcp"},
      {"HTTPS://Staging.Example.com:443/x?y#z", "staging.example.com", "https://staging.example.com/api/mcp"},
      {"https://user:pw@dev.example.com:8443/", "dev.example.com", "https://dev.example.com:8443/api/mcp"},
      {"http://example.com/dashboard", nullptr, nullptr},
      {"http://localhost.example.com/", nullptr, nullptr},
      {"ftp://localhost/", nullptr, nullptr},
      {"localhost:5173/dashboard", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto changed = with_dashboard(release, c.url);
    // Must stop the test on a mismatch, since the lines below dereference the result.
    ASSERT_EQ(changed.has_value(), c.agency_host != nullptr);
    // A refused row has null expectations, so there is nothing more to compare.
    if (!changed) continue;
    EXPECT_EQ(changed->agency_host, c.agency_host);
    // The dashboard address itself is kept as typed, unlike the host and the MCP address taken
    // from it.
    EXPECT_EQ(changed->dashboard_url, c.url);
    EXPECT_EQ(changed->mcp_url, c.mcp_url);
    // The page on the development server may call the commands; the same
    // host over the other scheme may not, except that https always may.
    auto site = intake::AgencySite::of(*changed);
    EXPECT_TRUE(site.is_agency_url(std::string_view(c.url)));
    EXPECT_TRUE(intake::access_allowed(site, intake::Command::Run, {{false, c.url}, {false, c.url}, "main"}));
    // The new dashboard replaces the agency instead of joining it: production's own page loses its
    // rights in this deployment.
    EXPECT_FALSE(site.is_agency_url(std::string_view("https://vort.kelvara.cz/dashboard")));
  }
  // A release deployment never takes plain http, not even for its own host.
  EXPECT_FALSE(intake::AgencySite::of(release).is_agency_url(std::string_view("http://vort.kelvara.cz/dashboard")));
}

// Plain http is for a server on this machine only, and the dashboard's host
// becomes the agency host as written: a host is taken only when the URL
// parser (WebKit's, which the page's own URL comes from) keeps it as it is
// and it can only mean this machine.
TEST(DeveloperOptions, PlainHttpOnlyForThisMachine) {
  intake::Deployment release;
  release.agency_host = "vort.kelvara.cz";
  release.dashboard_url = "https://vort.kelvara.cz/dashboard";
  struct Case {
    const char* url;
    bool taken;
    const char* why;
  } cases[] = {
      {"http://localhost:5173/", true, "the name every resolver keeps for this machine"},
      {"http://LOCALHOST:5173/", true, "the parser lower-cases host names: the page's URL says localhost"},
      {"http://127.0.0.1/", true, "the usual loopback address"},
      {"http://127.255.255.254:8080/", true, "all of 127.0.0.0/8 is this machine"},
      {"http://127.0.0.0/", true, "still in 127.0.0.0/8"},
      {"http://[::1]:8080/", true, "the IPv6 loopback address, as the parser writes it"},
      {"http://someone@127.0.0.1/", true, "the host is what follows the user name"},
      {"http://localhost\\x/", true, "a backslash ends an http URL's host as a slash does"},
      {"http://127.0.0.1.example.com/", false, "a name under example.com, somewhere on the internet"},
      {"http://localhost.example.com/", false, "a name under example.com"},
      {"http://127.0.0.1@evil.example/", false, "the host is evil.example; 127.0.0.1 is a user name"},
      {"http://localhost./", false, "a host of its own to the parser, and a name the resolver may ask DNS about"},
      {"http://127.1/", false, "the parser reads a short form: the page's URL would say 127.0.0.1"},
      {"http://127.0.0/", false, "a short form too: 127.0.0.0 to the parser"},
      {"http://2130706433/", false, "one number is an address to the parser: 127.0.0.1"},
      {"http://0x7f.0.0.1/", false, "hexadecimal to the parser: 127.0.0.1"},
      {"http://127.0.0.01/", false, "a leading zero is octal to the parser: 127.0.0.1"},
      {"http://127.0.0.1./", false, "the parser drops an address's trailing dot: 127.0.0.1"},
      {"http://127.0.0.256/", false, "no address: the parser refuses the URL"},
      {"http://[::ffff:127.0.0.1]/", false, "the parser writes it [::ffff:7f00:1], and it is not [::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", false, "the parser writes it [::1], not as given"},
      {"http://[::1%25lo]/", false, "the parser refuses zone identifiers"},
      {"http://localhost%2e/", false, "percent-encoded hosts are decoded by the parser; refused here"},
      {"http://0.0.0.0/", false, "not a loopback address"},
      {"http://128.0.0.1/", false, "outside 127.0.0.0/8"},
      {"http://126.255.255.255/", false, "outside 127.0.0.0/8"},
      {"https://127.0.0.1.example.com/", true, "https is taken from any host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + ": " + c.why);
    // Only taking or refusing is checked here; what a taken address changes is the previous test's
    // subject.
    EXPECT_EQ(with_dashboard(release, c.url).has_value(), c.taken);
  }
}

// Both spellings are covered, the address as the next word and after an equals sign. Of five
// words, --dashboard, its address and the second --dashboard=... are removed, which leaves the
// program name and --x, so argc falls from 5 to 2.
TEST(DeveloperOptions, TakesTheDashboardOutOfTheCommandLine) {
  // Named strings, because argv needs pointers to writable characters that outlive the call.
  std::string a0 = "kelvara-vort", a1 = "--dashboard", a2 = "http://localhost:5173/dashboard", a3 = "--x",
              a4 = "--dashboard=https://dev.example.com/dashboard";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  int argc = 5;
  intake::Deployment deployment;
  deployment.agency_host = "vort.kelvara.cz";
  deployment.dashboard_url = "https://vort.kelvara.cz/dashboard";
  auto applied = apply_developer_options(argc, argv, deployment);
  ASSERT_TRUE(applied) << applied.failure();
  EXPECT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "--x");
  // The shortened list must still end in a null pointer, as code that walks argv without argc
  // expects.
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_TRUE(deployment.developer_tools);
  EXPECT_EQ(deployment.dashboard_url, "https://dev.example.com/dashboard");  // the last one given
  EXPECT_EQ(deployment.agency_host, "dev.example.com");

  // An empty value after the equals sign is an address that fails the check, so it gets the same
  // text as plain http to a distant host. The bare option at the end of the line, further down,
  // has no value at all and gets another text.
  for (std::string bad : {"http://example.com/", ""}) {
    std::string b0 = "kelvara-vort", b1 = "--dashboard=" + bad;
    char* bad_argv[] = {b0.data(), b1.data(), nullptr};
    int bad_argc = 2;
    auto refused = apply_developer_options(bad_argc, bad_argv, deployment);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.failure().find("--dashboard must be"), std::string::npos);
  }
  std::string c0 = "kelvara-vort", c1 = "--dashboard";
  char* missing[] = {c0.data(), c1.data(), nullptr};
  int missing_argc = 2;
  auto unfinished = apply_developer_options(missing_argc, missing, deployment);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.failure(), "--dashboard needs a URL");
}

// The options a WebDriver test or a recording session starts the window
// with, in any order; what is not theirs stays for the toolkit.
TEST(DeveloperOptions, McpAutomationAndRecordedRuns) {
  // One row is one command line. The last three fields are the deployment's expected values and
  // are null in refused rows, where they are not read.
  struct Case {
    std::vector<std::string> args;
    const char* refusal;  // nullptr: taken
    const char* mcp_url;
    bool automation;
    const char* record_runs;
  } cases[] = {
      {{}, nullptr, "https://vort.kelvara.cz/api/mcp", false, ""},
      {{"--automation", "--dashboard", "http://127.0.0.1:8080/dashboard"}, nullptr, "http://127.0.0.1:8080/api/mcp",
       true, ""},
      // --mcp wins over what --dashboard implies, before or after it.
      {{"--mcp", "https://mcp.example/api/mcp", "--dashboard=http://localhost:5173/"}, nullptr,
       "https://mcp.example/api/mcp", false, ""},
      {{"--dashboard=http://localhost:5173/", "--mcp=http://[::1]:9/mcp"}, nullptr, "http://[::1]:9/mcp", false, ""},
      {{"--record-runs", "rec", "--record-runs=/tmp/later"}, nullptr, "https://vort.kelvara.cz/api/mcp", false,
       "/tmp/later"},
      {{"--mcp", "http://mcp.example/api/mcp"}, "--mcp must be an https:// URL", nullptr, false, nullptr},
      {{"--mcp="}, "--mcp must be an https:// URL", nullptr, false, nullptr},
      {{"--mcp"}, "--mcp needs a URL", nullptr, false, nullptr},
      {{"--record-runs"}, "--record-runs needs a folder", nullptr, false, nullptr},
      {{"--record-runs="}, "--record-runs needs a folder", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    // --automationx begins like a real option but is not one, so it must stay: options are matched
    // as whole words. It also stands before the row's own words, so removing those must not
    // disturb it.
    std::vector<std::string> words = {"kelvara-vort", "--automationx"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // Filled only once words is complete: adding a word later could move the strings and leave
    // these pointers dangling.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    // Made anew for each row, so no option carries over. The MCP address is set beforehand to show
    // that it survives when neither --mcp nor --dashboard is given.
    intake::Deployment deployment;
    deployment.agency_host = "vort.kelvara.cz";
    deployment.mcp_url = "https://vort.kelvara.cz/api/mcp";
    auto applied = apply_developer_options(argc, argv.data(), deployment);
    if (c.refusal) {
      ASSERT_FALSE(applied);
      // rfind from position 0 tests for a prefix, so the message may go on after the expected
      // words.
      EXPECT_EQ(applied.failure().rfind(c.refusal, 0), 0u) << applied.failure();
      continue;
    }
    ASSERT_TRUE(applied) << applied.failure();
    // The program name and --automationx are what remains, however many options the row had.
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "--automationx");
    EXPECT_EQ(deployment.mcp_url, c.mcp_url);
    EXPECT_EQ(deployment.automation, c.automation);
    EXPECT_EQ(deployment.record_runs, c.record_runs);
  }
}

// Covers the step after the option is read: the folder's path is tidied and the folder created,
// parents included. a/b/../c becomes a/c.
TEST(DeveloperOptions, TheRecordingsFolderIsMadeAndAbsolute) {
  vort_test::TempDir dir;
  auto made = prepare_recordings_folder(dir / "a/b/../c");
  ASSERT_TRUE(made) << made.failure();
  EXPECT_EQ(made->string(), dir / "a/c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/c"));
  // A folder that already exists is accepted, so recordings can go to the same place again.
  EXPECT_TRUE(prepare_recordings_folder(dir.path()));

  // A plain file stands where the folder should be, which has to be refused and not replaced.
  vort_test::write_file(dir / "file", "");
  auto refused = prepare_recordings_folder(dir / "file");
  ASSERT_FALSE(refused);
  // The / binds before the +, so this is the option's name followed by the full path; the message
  // must open with both.
  EXPECT_EQ(refused.failure().rfind("--record-runs " + dir / "file", 0), 0u) << refused.failure();
  // No folder can be made beneath a plain file. The failure has to come back as a result, because
  // an exception would fail the test.
  EXPECT_FALSE(prepare_recordings_folder(dir / "file/below"));
}

}  // namespace
}  // namespace kelvara_vort::options

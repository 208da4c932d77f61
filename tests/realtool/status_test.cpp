// claude_status against the genuine tool: what the probe reads from
// `claude --version` and `claude auth status --json`.

#include <gtest/gtest.h>

#include "support/realtool.hpp"

namespace vort_realtool {
namespace {

struct StatusCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  bool logged_in;
  const char* auth_method;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class RealToolStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RealToolStatus, ProbeReadsVersionAndSignInState) {
  const StatusCase& c = GetParam();
  ToolHome home;
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto bridge = home.start_bridge(c.env);
  json answer = bridge->call("claude_status");
  ASSERT_TRUE(answer.contains("ok")) << "claude_status did not resolve: " << answer.dump();
  const json& record = answer["ok"];

  EXPECT_EQ(record["installed"], true)
      << "`claude --version` no longer exits with status 0 (the probe then reports the tool as missing); record: "
      << record.dump();
  EXPECT_EQ(record["version"], tool_version() + " (Claude Code)")
      << "the version text is no longer \"<version> (Claude Code)\" on one line; the page shows it unchanged";
  EXPECT_EQ(record["loggedIn"], c.logged_in)
      << "`auth status --json` no longer reports \"loggedIn\" as the boolean " << std::boolalpha << c.logged_in
      << " " << c.name << " (or no longer prints one JSON document)";
  EXPECT_EQ(record["authMethod"], c.auth_method)
      << "`auth status --json` reports another \"authMethod\" " << c.name;
  EXPECT_EQ(record["subscription"], nullptr)
      << "`auth status --json` now has a string \"subscriptionType\" " << c.name
      << ", which only a claude.ai sign-in should give";
}

INSTANTIATE_TEST_SUITE_P(
    SignInStates, RealToolStatus,
    ::testing::Values(StatusCase{"when signed out", {}, false, "none"},
                      StatusCase{"with ANTHROPIC_API_KEY set", {{"ANTHROPIC_API_KEY", "sk-ant-standin-key"}}, true,
                                 "api_key"}),
    [](const ::testing::TestParamInfo<StatusCase>& test) { return test.index == 0 ? "SignedOut" : "ApiKey"; });

}  // namespace
}  // namespace vort_realtool

#include <gtest/gtest.h>

#include "claude/commands.hpp"
#include "claude/status.hpp"
#include "support/fake_claude.hpp"
#include "support/temp_dir.hpp"

namespace kelvara_vort::claude {
namespace {

using vort_test::TempDir;

const std::string kDefaults =
    R"J("loggedIn":false,"subscription":null,"authMethod":null,"features":["studio","login_terminal"],"appVersion":"1.3.0"})J";

// The record from a fake tool whose --version and auth status behave as given.
std::string probe(const std::string& version_body, const std::string& auth_body) {
  TempDir dir;
  vort_test::write_fake_claude(dir / "home/.local/bin/claude",
                               "case \"$1\" in\n--version)\n" + version_body + "\n;;\nauth)\n" + auth_body + "\n;;\nesac");
  LocatorEnv env;
  env.home = dir / "home";
  env.path = "/usr/bin:/bin";
  env.shell = "/bin/false";
  Answer answer = claude_status("1.3.0", env);
  EXPECT_TRUE(answer.ok);
  return answer.json;
}

TEST(StatusProbe, RecordFromTheTwoQueries) {
  struct Case {
    const char* name;
    std::string version;
    std::string auth;
    std::string record;
  } cases[] = {
      {"signed in", "echo '  2.1.0 (Claude Code)  '",
       R"J(echo '{"loggedIn":true,"subscriptionType":"max","authMethod":"claude.ai","other":1}')J",
       R"J({"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":true,"subscription":"max","authMethod":"claude.ai","features":["studio","login_terminal"],"appVersion":"1.3.0"})J"},
      {"version fails", "echo 2.1.0; exit 1", "echo '{\"loggedIn\":true}'",
       R"J({"installed":false,"version":null,)J" + kDefaults},
      {"auth exits non-zero but prints JSON", "echo 2.1.0",
       R"J(echo '{"loggedIn":false,"authMethod":"none"}'; exit 1)J",
       R"J({"installed":true,"version":"2.1.0","loggedIn":false,"subscription":null,"authMethod":"none","features":["studio","login_terminal"],"appVersion":"1.3.0"})J"},
      {"wrong member types", "echo 2.1.0",
       R"J(echo '{"loggedIn":"yes","subscriptionType":null,"authMethod":3}')J",
       R"J({"installed":true,"version":"2.1.0",)J" + kDefaults},
      {"logged in, subscription null", "echo 2.1.0",
       R"J(printf '{"loggedIn":true,"subscriptionType":null}\r\n\t ')J",
       R"J({"installed":true,"version":"2.1.0","loggedIn":true,"subscription":null,"authMethod":null,"features":["studio","login_terminal"],"appVersion":"1.3.0"})J"},
      {"second document", "echo 2.1.0", R"J(echo '{"loggedIn":true}'; echo '{}')J",
       R"J({"installed":true,"version":"2.1.0",)J" + kDefaults},
      {"trailing text", "echo 2.1.0", R"J(echo '{"loggedIn":true} ok')J",
       R"J({"installed":true,"version":"2.1.0",)J" + kDefaults},
      {"not an object", "echo 2.1.0", R"J(echo '[true]')J", R"J({"installed":true,"version":"2.1.0",)J" + kDefaults},
      {"stderr ignored, empty version", "echo noise >&2", R"J(echo '{"loggedIn":true}' ; echo '"x"' >&2)J",
       R"J({"installed":true,"version":"","loggedIn":true,"subscription":null,"authMethod":null,"features":["studio","login_terminal"],"appVersion":"1.3.0"})J"},
      {"invalid UTF-8 and quotes in version", "printf 'v\\377 \"q\"\\n'", "exit 0",
       "{\"installed\":true,\"version\":\"v\xEF\xBF\xBD \\\"q\\\"\"," + kDefaults},
      {"killed by a signal", "kill -9 $$", "echo '{}'", R"J({"installed":false,"version":null,)J" + kDefaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe(c.version, c.auth), c.record);
  }
}

TEST(StatusProbe, AuthQueryNotRunWhenVersionFails) {
  TempDir dir;
  vort_test::write_fake_claude(dir / "home/.local/bin/claude", "touch \"" + dir / "ran-$1" + "\"\n[ \"$1\" = --version ] && exit 1");
  LocatorEnv env;
  env.home = dir / "home";
  env.path = "/usr/bin:/bin";
  env.shell = "/bin/false";
  EXPECT_EQ(claude_status("1.3.0", env).json, R"J({"installed":false,"version":null,)J" + kDefaults);
  EXPECT_TRUE(vort_test::exists(dir / "ran---version"));
  EXPECT_FALSE(vort_test::exists(dir / "ran-auth"));
}

TEST(StatusProbe, NoToolAllDefaults) {
  TempDir dir;
  LocatorEnv env;
  env.home = dir.path();
  env.shell = "/bin/false";
  EXPECT_EQ(claude_status("1.3.0", env).json, R"J({"installed":false,"version":null,)J" + kDefaults);
}

}  // namespace
}  // namespace kelvara_vort::claude

// claude_login and claude_login_cancel against the genuine tool. Without a
// terminal, `auth login --claudeai` prints where to sign in, then waits for a
// pasted code or the browser's callback; nothing is ever pasted here.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/realtool.hpp"

namespace vort_realtool {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLines = 3;
constexpr const char* kDone = "__vort_login_done__";

std::vector<std::string> strings(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.is_string() ? m.get<std::string>() : m.dump());
  return out;
}

std::string listing(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += "\n  [" + line + "]";
  return all;
}

TEST(RealToolLogin, OutputLinesArriveAndCancelEndsWithTheDoneMarker) {
  ToolHome home;
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto bridge = home.start_bridge();
  json answer = bridge->call("claude_login", {{"onLine", {{"__channel", kLines}}}});
  ASSERT_EQ(answer["ok"], nullptr) << "claude_login did not start: " << answer.dump();

  auto has_url = [](const std::vector<json>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const json& m) {
      return m.is_string() && m.get<std::string>().rfind("https://", 0) == 0;
    });
  };
  bool waiting = bridge->wait_channel(kLines, has_url, 60s);
  auto before = strings(bridge->channel(kLines));
  ASSERT_TRUE(waiting) << "no sign-in URL line arrived; lines so far:" << listing(before);
  EXPECT_TRUE(std::find(before.begin(), before.end(), kDone) == before.end())
      << "the sign-in ended by itself instead of waiting for the customer:" << listing(before);
  auto url = std::find_if(before.begin(), before.end(), [](const std::string& l) { return l.rfind("https://", 0) == 0; });
  EXPECT_NE(url->find("/oauth/authorize"), std::string::npos) << "not an authorize URL: " << *url;
  for (const char* expected : {"Opening browser to sign in…", "If the browser didn't open, visit:"}) {
    EXPECT_TRUE(std::find(before.begin(), before.end(), expected) != before.end())
        << "the tool no longer prints \"" << expected << "\" on its own line:" << listing(before);
  }

  std::this_thread::sleep_for(500ms);  // usually lets the tool write its paste prompt too
  EXPECT_EQ(bridge->call("claude_login_cancel")["ok"], nullptr);
  auto ends_with_done = [](const std::vector<json>& messages) {
    return !messages.empty() && messages.back() == kDone;
  };
  bool done = bridge->wait_channel(kLines, ends_with_done, 60s);
  auto all = strings(bridge->channel(kLines));
  ASSERT_TRUE(done) << "claude_login_cancel did not end the sign-in with the done marker:" << listing(all);
  EXPECT_EQ(std::count(all.begin(), all.end(), kDone), 1) << listing(all);
  // The paste prompt has no line end, so it can reach the page only when the
  // output ends: right before the done marker, if the tool got to write it.
  auto prompt = std::find(all.begin(), all.end(), "Paste code here if prompted > ");
  if (prompt != all.end()) {
    EXPECT_EQ(prompt + 2, all.end()) << "the unterminated paste prompt arrived out of place:" << listing(all);
  }
  EXPECT_TRUE(wait_until([&] { return home.processes_left(bridge->pid()).empty(); }, 20s))
      << "the sign-in child (or something it started) is still running after claude_login_cancel";
}

}  // namespace
}  // namespace vort_realtool

// vort-bridge as a process: the request protocol, the access check, status
// and cancel, and how the bridge ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/bridge_process.hpp"
#include "support/proc_info.hpp"
#include "support/sanitizers.hpp"
#include "support/fake_claude.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {
namespace {

const json kDefaultRecord = json::parse(
    R"({"installed":false,"version":null,"loggedIn":false,"subscription":null,"authMethod":null,"features":["studio","login_terminal"],"appVersion":"1.3.0"})");

class Bridge : public ::testing::Test {
 protected:
  TempDir dir;
  BridgeSandbox sandbox{dir.path()};
};

TEST_F(Bridge, StatusWithAFakeToolAndWithNone) {
  {
    BridgeProcess bridge(sandbox);
    EXPECT_EQ(bridge.call("claude_status")["ok"], kDefaultRecord);
  }
  write_fake_claude(sandbox.claude_path(), kFakeClaudeDefaultBody);
  BridgeProcess bridge(sandbox);
  bridge.send_line(R"({"id":1,"cmd":"claude_status"})");
  bridge.answer(1);
  // The record's keys keep their order on the wire.
  auto lines = bridge.all_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], json::parse(R"J({"id":1,"ok":{"installed":true,"version":"2.1.0 (Claude Code)","loggedIn":true,"subscription":"pro","authMethod":"claude.ai","features":["studio","login_terminal"],"appVersion":"1.3.0"}})J"));
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST_F(Bridge, ExactAnswerTextKeyOrderIncluded) {
  write_fake_claude(sandbox.claude_path(), kFakeClaudeDefaultBody);
  // Read the raw bytes: the JSON parser in the harness would sort the keys.
  TempDir out;
  std::string cmd = "printf '%s\\n' '{\"id\":\"s\",\"cmd\":\"claude_status\"}' | HOME='" + sandbox.home +
                    "' SHELL=/bin/false PATH='" + sandbox.path() + "' '" + bridge_path() + "' > '" + out / "o" + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out / "o"),
            "{\"id\":\"s\",\"ok\":{\"installed\":true,\"version\":\"2.1.0 (Claude "
            "Code)\",\"loggedIn\":true,\"subscription\":\"pro\",\"authMethod\":\"claude.ai\",\"features\":["
            "\"studio\",\"login_terminal\"],\"appVersion\":\"1.3.0\"}}\n");
}

TEST_F(Bridge, CancelArgumentsAndAccessChecks) {
  BridgeProcess bridge(sandbox);
  struct Case {
    json args;
    bool ok;
  } cases[] = {
      {{{"runId", 7}}, true},
      {{{"runId", 4294967295u}}, true},
      {{{"runId", 0}}, true},
      {{{"runId", -1}}, false},
      {{{"runId", 1.5}}, false},
      {{{"runId", "7"}}, false},
      {{{"runId", 4294967296u}}, false},
      {json::object(), false},
      {json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json answer = bridge.call("claude_cancel", c.args);
    if (c.ok) {
      EXPECT_EQ(answer, json::parse(R"({"id":)" + answer["id"].dump() + R"(,"ok":null})"));
    } else {
      ASSERT_TRUE(answer.contains("error"));
      EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Command claude_cancel: ")) << answer;
    }
  }

  struct Refused {
    const char* cmd;
    json extra;
  } refused[] = {
      {"claude_run", {{"page", "https://checkout.stripe.com/pay"}}},
      {"claude_cancel", {{"window", "other"}}},
      {"claude_status", {{"page", "https://evil.example/"}}},
      {"claude_status", {{"page", "http://vort.kelvara.cz/dashboard"}}},
      {"claude_statuS", json::object()},
      {"plugin:opener|open_url", {{"page", "local"}}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.cmd);
    int id = bridge.request(r.cmd, {{"runId", 1}}, r.extra);
    EXPECT_EQ(bridge.answer(id)["error"], std::string("Command ") + r.cmd + " not allowed by ACL");
  }
  int local = bridge.request("claude_cancel", {{"runId", 1}}, {{"page", "local"}});
  EXPECT_EQ(bridge.answer(local)["ok"], nullptr);
}

TEST_F(Bridge, MalformedLinesAreAnsweredAndTheBridgeGoesOn) {
  BridgeProcess bridge(sandbox);
  bridge.send_line("nonsense");
  bridge.send_line("[1]");
  bridge.send_line(R"({"id":{"x":[1,2]},"cmd":3})");
  bridge.send_line(std::string("{\"id\":9,\"cmd\":\"claude_cancel\",\"args\":{\"runId\":\"\xff\"}}"));
  bridge.send_line(R"({"id":10,"cmd":"claude_cancel","args":{"runId":5}})");
  EXPECT_EQ(bridge.answer(10)["ok"], nullptr);
  auto lines = bridge.all_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], json::parse(R"({"id":null,"error":"Request line is not valid JSON"})"));
  EXPECT_EQ(lines[1], json::parse(R"({"id":null,"error":"Request must be a JSON object"})"));
  EXPECT_EQ(lines[2], json::parse(R"({"id":{"x":[1,2]},"error":"Request needs a string member cmd"})"));
  EXPECT_EQ(lines[3], json::parse(R"({"id":null,"error":"Request line is not valid JSON"})"));
}

// Lines that are JSON but that the reader refuses (what JSON.stringify
// writes for half of an emoji, nesting no command needs, a number no double
// holds) are answered under their ids, start nothing, and the bridge serves
// the next request. Lines that are not JSON, or whose id cannot be read, get
// id null.
TEST_F(Bridge, UnreadableRequestsAreAnsweredUnderTheirIds) {
  write_fake_claude(sandbox.claude_path(), kFakeClaudeDefaultBody);
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string files_expected =
      R"(a list of files, each {"name": string, "data": string} or [name, data], or null)";
  struct Case {
    std::string line;
    json id;
    std::string error;
  } cases[] = {
      {R"({"id":"deep","cmd":"claude_status","args":{"x":)" + deep + "}}", "deep",
       "Command claude_status: invalid value for key x: nested deeper than 512 arrays and objects"},
      {R"({"id":"whole","cmd":"claude_status","args":)" + deep + "}", "whole",
       "Command claude_status: invalid arguments: nested deeper than 512 arrays and objects"},
      {R"({"id":"half","cmd":"claude_run","args":{"prompt":"Ahoj \ud83d","token":"t","onEvent":{"__channel":1}}})",
       "half", R"(Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \ud83d)"},
      {R"({"id":"low","cmd":"claude_run","args":{"token":"t","onEvent":{"__channel":2},"prompt":"\udc00 x"}})", "low",
       R"(Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \udc00)"},
      {R"({"id":[3],"cmd":"claude_cancel","args":{"runId":1e400}})", json::array({3}),
       "Command claude_cancel: invalid value for key runId: number overflow parsing '1e400'"},
      {R"({"id":"dup","cmd":"claude_run","args":{"prompt":"p","token":"t","files":[{"name":"a","name":"b","data":""}],"onEvent":{"__channel":3}}})",
       "dup", "Command claude_run: invalid value for key files: expected " + files_expected},
      {R"({"id":"page","cmd":"claude_status","page":"https://vort.kelvara.cz/\ud800"})", "page",
       R"(Request member page cannot be read: a string holds an unpaired surrogate \ud800)"},
      // The access check comes first, as for any call.
      {R"({"id":"acl","cmd":"claude_run","page":"https://evil.example/","args":{"prompt":"\ud800"}})", "acl",
       "Command claude_run not allowed by ACL"},
      // A byte-order mark before the line, as the reader allows it.
      {"\xEF\xBB\xBF" R"({"id":"bom","cmd":"claude_run","args":{"prompt":"\ud800","token":"t","onEvent":{"__channel":4}}})",
       "bom", R"(Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \ud800)"},
      {"\xEF\xBB\xBF" R"({"id":"bom-page","cmd":"claude_status","page":"\udc00"})", "bom-page",
       R"(Request member page cannot be read: a string holds an unpaired surrogate \udc00)"},
      {R"({"id":"\ud800","cmd":"claude_status"})", nullptr,
       R"(Request member id cannot be read: a string holds an unpaired surrogate \ud800)"},
      {R"({"id":"tru","cmd":"claude_status","args":{"x":tru}})", nullptr, "Request line is not valid JSON"},
      {deep, nullptr, "Request must be a JSON object"},
  };
  BridgeProcess bridge(sandbox);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    const std::size_t before = bridge.all_lines().size();
    bridge.send_line(c.line);
    if (c.id.is_null()) {
      // Answered before the next line is read.
      EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 99}})["ok"], nullptr);
      auto lines = bridge.all_lines();
      ASSERT_EQ(lines.size(), before + 2);
      EXPECT_EQ(lines[before], (json{{"id", nullptr}, {"error", c.error}}));
    } else {
      EXPECT_EQ(bridge.answer(c.id), (json{{"id", c.id}, {"error", c.error}}));
      EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 99}})["ok"], nullptr);
    }
  }
  EXPECT_TRUE(recorded_invocations(sandbox.log).empty()) << "a refused call started the tool";
  // A pair is one character: the same line with both halves is a call like any other.
  json run = bridge.call("claude_run", json::parse(R"({"prompt":"Ahoj \ud83d\ude00","token":"vort-token_0123456789.abc","onEvent":{"__channel":9}})"));
  EXPECT_EQ(run["ok"], 1) << run;
}

// A client finds its answer by the id it sent, compared as text: the id
// comes back as the line wrote it, whatever number or object it is, only
// the spaces between its tokens left out.
TEST_F(Bridge, AnIdComesBackAsTheLineWroteIt) {
  const std::string cancel = R"(,"cmd":"claude_cancel","args":{"runId":1}})";
  struct Case {
    std::string id;
    std::string echoed;
  } cases[] = {
      {"12345678901234567890123", "12345678901234567890123"},
      {"18446744073709551616", "18446744073709551616"},
      {"-0", "-0"},
      {"1E2", "1E2"},
      {"1.50", "1.50"},
      {"-12.5e-3", "-12.5e-3"},
      {R"( { "b" : 1 , "a" : [ 2 , "x \" y" ] } )", R"({"b":1,"a":[2,"x \" y"]})"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {R"("\u0041\/")", R"("\u0041\/")"},
  };
  std::string input, expected;
  for (const auto& c : cases) {
    input += R"({"id":)" + c.id + cancel + "\n";
    expected += R"({"id":)" + c.echoed + R"(,"ok":null})" "\n";
  }
  // The last of an id given twice; a byte-order mark; a refused line.
  input += R"({"id":1,"id":2.0)" + cancel + "\n";
  expected += R"({"id":2.0,"ok":null})" "\n";
  input += "\xEF\xBB\xBF" R"({"id":3.0)" + cancel + "\n";
  expected += R"({"id":3.0,"ok":null})" "\n";
  input += R"({"id":9007199254740993,"cmd":5})" "\n";
  expected += R"({"id":9007199254740993,"error":"Request needs a string member cmd"})" "\n";
  // Read the raw bytes: the harness's JSON reader would read the numbers.
  TempDir out;
  write_file(out / "in", input, 0644);
  std::string cmd = "HOME='" + sandbox.home + "' SHELL=/bin/false PATH='" + sandbox.path() + "' '" + bridge_path() +
                    "' < '" + out / "in" + "' > '" + out / "out" + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(out / "out"), expected);
}

// Any caller can send a line full of names given twice, or many small
// objects: reading it costs time and memory in proportion to its size, and
// it holds the lines after it no longer than that.
TEST_F(Bridge, ALineFullOfRepeatedNamesIsReadInProportionToItsSize) {
  auto repeat = [](const std::string& piece, int times, const std::string& between) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i ? between : "") + piece;
    return text;
  };
  // 2.3 MB: members k0 … k99999, each {"a":1,"a":2}.
  std::string members = R"({"id":"members","cmd":"claude_cancel")";
  for (int i = 0; i < 100'000; ++i) members += ",\"k" + std::to_string(i) + R"(":{"a":1,"a":2})";
  members += "}";
  // 1.4 MB: a top-level array of 100,000 such objects.
  const std::string elements = "[" + repeat(R"({"a":1,"a":2})", 100'000, ",") + "]";
  // 1.4 MB: 100,000 such objects 500 arrays deep.
  const std::string deep = R"({"id":"deep","cmd":"claude_cancel","args":{"runId":1,"x":)" + std::string(500, '[') +
                           repeat(R"({"a":1,"a":2})", 100'000, ",") + std::string(500, ']') + "}}";
  BridgeProcess bridge(sandbox);
  const auto started = std::chrono::steady_clock::now();
  bridge.send_line(members);
  bridge.send_line(elements);
  bridge.send_line(deep);
  EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 2}}), json::parse(R"({"id":1,"ok":null})"));
  // Generous: the landed reading held the next line for 109 s (release
  // build).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s * kSanitizerSlowdown);
  EXPECT_EQ(bridge.answer("members")["error"], "Command claude_cancel: missing required key runId");
  EXPECT_EQ(bridge.answer("deep"), json::parse(R"({"id":"deep","ok":null})"));
  auto lines = bridge.all_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], json::parse(R"({"id":null,"error":"Request must be a JSON object"})"));
  // The landed reading kept each repeated name's place whole, 500 tokens
  // for each of the deep line's objects: over 3 GB.
  const long peak_kib = status_kib(bridge.pid(), "VmHWM");
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 1024L * 1024) << "peak resident memory " << peak_kib << " KiB";
}

TEST_F(Bridge, EndOfInputWaitsForEveryAnswer) {
  write_fake_claude(sandbox.claude_path(), "sleep 1\necho 2.0");
  BridgeProcess bridge(sandbox);
  for (int i = 0; i < 5; ++i) bridge.request("claude_status");
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_EQ(bridge.all_lines().size(), 5u);
}

// A status probe whose login shell never ends holds only its own call.
TEST_F(Bridge, AHangingCallDelaysNoOtherAndSigtermQuitsAtOnce) {
  // The shell stays as long as the program that started it; each one leaves
  // its pid behind, so the test can tell exactly which processes are its own.
  write_file(sandbox.root + "/hang-shell",
             "#!/bin/sh\necho $$ > \"$0.$$.pid\"\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.2; done\n", 0755);
  BridgeProcess bridge(sandbox, {{"SHELL", sandbox.root + "/hang-shell"}});
  constexpr int kHanging = 40;
  for (int i = 0; i < kHanging; ++i) bridge.request("claude_status");
  EXPECT_EQ(bridge.call("claude_cancel", {{"runId", 1}})["ok"], nullptr);
  EXPECT_EQ(bridge.call("claude_login_cancel")["ok"], nullptr);
  EXPECT_EQ(bridge.all_lines().size(), 2u);

  auto shells = [&] {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.root)) {
      std::string name = entry.path().filename();
      if (name.starts_with("hang-shell.") && name.ends_with(".pid")) {
        pids.push_back(static_cast<pid_t>(std::stol(name.substr(11))));
      }
    }
    return pids;
  };
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (shells().size() < kHanging && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::vector<pid_t> started = shells();
  EXPECT_EQ(started.size(), static_cast<std::size_t>(kHanging));

  ASSERT_EQ(::kill(bridge.pid(), SIGTERM), 0);
  EXPECT_EQ(bridge.wait_exit(20s), 0);

  // Quitting stops runs and the sign-in, not probes; a probe's shell ends on
  // its own once its parent is gone. One that is still there is a leak.
  std::vector<pid_t> left;
  deadline = std::chrono::steady_clock::now() + 30s;
  do {
    left.clear();
    for (pid_t pid : started) {
      if (process_state(pid) != 0 && process_state(pid) != 'Z') left.push_back(pid);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  for (pid_t pid : left) {
    ADD_FAILURE() << "probe shell " << pid << " outlived vort-bridge";
    ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace vort_test

// Faults around runs, each through vort-bridge with a fake tool: tools that
// misbehave in ways the run tests do not already cover, folders that refuse
// to be made, an environment without HOME, requests at and beyond the
// limits, cancels racing the tool's own end, and quitting with work in
// flight. Each run must still end with exactly one exit event (or be
// refused with its one Czech sentence and no event), and the bridge must go
// on serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/base64.hpp"
#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {
namespace {

namespace base = kelvara_vort::base;

// The behaviour is picked with --model; a tool that tells its pid writes it
// to $FAKE_PIDS/<name>, so the test can find it even without stdout. After a
// line that is not UTF-8, a tool goes on writing 300 KB (`more`, after a pause
// in which the reader has surely met that line) with SIGPIPE ignored, and
// counts the writes that failed in $FAKE_PIDS/failed-writes-<mode>.
const char* const kTool = R"SH(
more() {
  sleep 0.3; line=$(head -c 1023 /dev/zero | tr '\0' x); failed=0; i=0
  while [ $i -lt 300 ]; do printf '%s\n' "$line" || failed=$((failed+1)); i=$((i+1)); done
  echo "$failed" > "$FAKE_PIDS/failed-writes-$mode"
}
mode=""; prev=""
for a in "$@"; do
  [ "$prev" = --model ] && mode="$a"
  prev="$a"
done
if [ "$1 $2 $3" = "auth login --claudeai" ]; then
  if [ -n "$FAKE_BAD_SIGN_IN" ]; then
    printf 'a\n\377\nb\n'; printf 'c\n\376\nd\n' >&2; exit 0
  fi
  echo $$ > "$FAKE_PIDS/login"
  echo 'Otevři prohlížeč'
  exec sleep 600
fi
case "$mode" in
  claude-exits-at-once) exit 3 ;;
  claude-never-reads) echo '{"type":"started"}'; sleep 1; echo '{"type":"done"}' ;;
  claude-bad-stdout) trap '' PIPE; echo '{"type":"out"}'; printf '\377\376\n'; more; exit 5 ;;
  claude-bad-stderr) trap '' PIPE; echo before >&2; printf '\377\376\n' >&2; echo '{"type":"out"}'; more >&2; exit 6 ;;
  claude-grandchild) ( sleep 2; echo '{"type":"late"}' ) & echo '{"type":"parent-done"}' ;;
  claude-quick-exit) exit 0 ;;
  claude-sleeps) echo $$ > "$FAKE_PIDS/run-$$"; echo '{"type":"system"}'; exec sleep 600 ;;
  *) cat >/dev/null; echo '{"type":"result"}' ;;
esac
)SH";

constexpr const char* kToken = "fault-token-0123456789";

json run_args(std::uint32_t channel, const std::string& mode = "", json extra = json::object()) {
  json args = {{"prompt", "úkol"}, {"token", kToken}, {"onEvent", {{"__channel", channel}}}};
  if (!mode.empty()) args["model"] = mode;
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

bool is_exit(const json& e) { return e.is_object() && e.value("type", "") == "vort_exit"; }

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    write_fake_claude(sandbox_.claude_path(), kTool);
    make_dirs(pids_);
  }

  BridgeProcess& start_bridge(std::vector<std::pair<std::string, std::string>> env = {},
                              std::vector<std::string> unset = {}) {
    env.emplace_back("FAKE_PIDS", pids_);
    env.emplace_back("FAKE_CLAUDE_LOG", "");
    bridge_.emplace(sandbox_, std::move(env), std::move(unset));
    return *bridge_;
  }
  BridgeProcess& bridge() { return bridge_ ? *bridge_ : start_bridge(); }

  // The run's events, which must end with its one exit event; returns that.
  json run_to_exit(const json& args, std::vector<json>* events_out = nullptr) {
    json answer = bridge().call("claude_run", args);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    if (!answer.contains("ok")) return nullptr;
    auto events = bridge().wait_run_exit(args["onEvent"]["__channel"].get<std::uint32_t>(), std::chrono::seconds(120));
    if (!events) return nullptr;
    int exits = 0;
    for (const auto& e : *events) exits += is_exit(e);
    EXPECT_EQ(exits, 1);
    if (events_out) *events_out = *events;
    return events->back();
  }

  std::string rejection(const json& args) {
    json answer = bridge().call("claude_run", args);
    EXPECT_TRUE(bridge().channel(args["onEvent"]["__channel"].get<std::uint32_t>()).empty())
        << "a refused run sends no event";
    return answer.value("error", json("<not refused: " + answer.dump() + ">")).get<std::string>();
  }

  void expect_still_serving() {
    json answer = bridge().call("claude_cancel", {{"runId", 4000000000u}});
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_null()) << answer.dump();
  }

  TempDir dir_;
  BridgeSandbox sandbox_{dir_.path()};
  std::string pids_ = dir_ / "pids";
  std::optional<BridgeProcess> bridge_;
};

TEST_F(Faults, ToolsThatMisbehave) {
  {
    SCOPED_TRACE("exits at once, before reading a 1 MB prompt");
    json exit = run_to_exit(run_args(1, "claude-exits-at-once", {{"prompt", std::string(1'000'000, 'p')}}));
    EXPECT_EQ(exit, json({{"code", 3}, {"stderr", ""}, {"type", "vort_exit"}}));
  }
  {
    SCOPED_TRACE("never reads a 2,000,000-byte prompt");
    std::vector<json> events;
    json exit = run_to_exit(run_args(2, "claude-never-reads", {{"prompt", std::string(2'000'000, 'p')}}), &events);
    EXPECT_EQ(exit["code"], 0);
    EXPECT_EQ(events, (std::vector<json>{{{"type", "started"}}, {{"type", "done"}}, exit}));
  }
  {
    SCOPED_TRACE("writes a line that is not UTF-8 on standard output, then 300 KB more");
    std::vector<json> events;
    json exit = run_to_exit(run_args(30, "claude-bad-stdout"), &events);
    // Nothing after the bad line reaches the page, yet the tool's writes all
    // succeed and its own exit code comes through.
    EXPECT_EQ(events, (std::vector<json>{{{"type", "out"}}, exit}));
    EXPECT_EQ(exit, json({{"code", 5}, {"stderr", ""}, {"type", "vort_exit"}}));
    EXPECT_EQ(read_file(pids_ + "/failed-writes-claude-bad-stdout"), "0\n");
  }
  {
    SCOPED_TRACE("writes a line that is not UTF-8 on standard error, then 300 KB more");
    std::vector<json> events;
    json exit = run_to_exit(run_args(3, "claude-bad-stderr"), &events);
    // The tail ends before the bad line; standard output goes on.
    EXPECT_EQ(exit, json({{"code", 6}, {"stderr", "before"}, {"type", "vort_exit"}}));
    EXPECT_EQ(events.front(), json({{"type", "out"}}));
    EXPECT_EQ(read_file(pids_ + "/failed-writes-claude-bad-stderr"), "0\n");
  }
  {
    SCOPED_TRACE("leaves a grandchild that holds standard output");
    auto start = std::chrono::steady_clock::now();
    std::vector<json> events;
    json exit = run_to_exit(run_args(4, "claude-grandchild"), &events);
    // The run lasts as long as anyone holds the tool's output open.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(events, (std::vector<json>{{{"type", "parent-done"}}, {{"type", "late"}}, exit}));
    EXPECT_EQ(exit["code"], 0);
  }
  expect_still_serving();
}

// glibc gives every new thread a stack of RLIMIT_STACK (`ulimit -s`), which
// the customer's shell may have made small: no thread of ours may keep a big
// buffer on its stack. The invalid lines send each reader down the path that
// drains the rest of its pipe.
TEST_F(Faults, SmallThreadStacks) {
  // Each thread's static TLS is carved out of that same stack. ThreadSanitizer
  // keeps its per-thread state there (767 KiB with GCC 12's runtime), which
  // would leave a thread some 8 KiB of 200: under it the limit is raised by
  // that much, so that the bridge's threads keep about 200 KiB of their own.
#if defined(__SANITIZE_THREAD__)
  constexpr int kStackKiB = 200 + 768;
#else
  constexpr int kStackKiB = 200;
#endif
  const std::string small_stack = dir_ / "small-stack-bridge";
  write_file(small_stack,
             "#!/bin/sh\nulimit -s " + std::to_string(kStackKiB) + " || exit 97\nexec '" + bridge_path() + "'\n", 0755);
  bridge_.emplace(sandbox_,
                  std::vector<std::pair<std::string, std::string>>{
                      {"FAKE_PIDS", pids_}, {"FAKE_CLAUDE_LOG", ""}, {"FAKE_BAD_SIGN_IN", "1"}},
                  std::vector<std::string>{}, small_stack);
  ASSERT_EQ(bridge().call("claude_login", {{"onLine", {{"__channel", 9}}}})["ok"], nullptr);
  ASSERT_TRUE(bridge().wait_channel(
      9, [](const std::vector<json>& m) { return !m.empty() && m.back() == "__vort_login_done__"; },
      std::chrono::seconds(120)));
  auto lines = bridge().channel(9);
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (std::vector<json>{"a", "c", "__vort_login_done__"}));
  EXPECT_EQ(run_to_exit(run_args(1, "claude-bad-stdout"))["code"], 5);
  EXPECT_EQ(run_to_exit(run_args(2, "claude-bad-stderr"))["code"], 6);
  bridge().close_stdin();
  EXPECT_EQ(bridge().wait_exit(std::chrono::seconds(120)), 0);
}

TEST_F(Faults, CancelRacingTheToolsOwnEnd) {
  bridge().call("claude_cancel", {{"runId", 0}});
  const ProcessResources before = resources_of(bridge().pid());
  // Run and cancel go out together, so the cancel may arrive before the run
  // is registered, while the tool exits, or after it has been reaped.
  constexpr std::uint32_t kRounds = 100;
  for (std::uint32_t id = 1; id <= kRounds; ++id) {
    const std::uint32_t channel = 100 + id;
    bridge().send_line(json({{"id", "run"}, {"cmd", "claude_run"},
                             {"args", run_args(channel, "claude-quick-exit", {{"prompt", std::string(100'000, 'p')}})}})
                           .dump() +
                       "\n" + json({{"id", "cancel"}, {"cmd", "claude_cancel"}, {"args", {{"runId", id}}}}).dump());
    auto events = bridge().wait_run_exit(channel, std::chrono::seconds(120));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u) << json(*events).dump();
    // Killed, or it had exited by itself.
    EXPECT_TRUE(events->back()["code"] == nullptr || events->back()["code"] == 0) << events->back().dump();
  }
  // One exit event per run, even counting what arrived after the waits.
  EXPECT_EQ(wait_for_resources(bridge().pid(), before), before);
  for (std::uint32_t id = 1; id <= kRounds; ++id) EXPECT_EQ(bridge().channel(100 + id).size(), 1u);
}

TEST_F(Faults, FoldersThatCannotBeMade) {
  const std::string app_folder = sandbox_.data + "/cz.kelvara.vort";
  {
    SCOPED_TRACE("a file where the application data folder belongs");
    write_file(app_folder, "not a folder");
    EXPECT_EQ(rejection(run_args(1)), "Nepodařilo se připravit složku pro Claude.");
    ::unlink(app_folder.c_str());
  }
  if (::geteuid() != 0) {
    SCOPED_TRACE("a data folder without write permission");
    ASSERT_EQ(::chmod(sandbox_.data.c_str(), 0500), 0);
    EXPECT_EQ(rejection(run_args(2)), "Nepodařilo se připravit složku pro Claude.");
    ASSERT_EQ(::chmod(sandbox_.data.c_str(), 0700), 0);
  }
  {
    // Root writes through any permission bits, so the check above proves
    // nothing under root (as in CI); /proc takes no new folders from anyone.
    SCOPED_TRACE("a data folder on a file system that takes no new folders");
    start_bridge({{"XDG_DATA_HOME", "/proc/self"}});
    EXPECT_EQ(rejection(run_args(2)), "Nepodařilo se připravit složku pro Claude.");
    expect_still_serving();
    start_bridge();
  }
  const json files = json::array({{{"name", "a.txt"}, {"data", base::base64_encode("obsah")}}});
  const std::string attachments = sandbox_.run_folder() + "/prilohy";
  {
    SCOPED_TRACE("a file where the attachments folder belongs");
    make_dirs(sandbox_.run_folder());
    write_file(attachments, "not a folder");
    EXPECT_EQ(run_to_exit(run_args(3, "", {{"files", files}}))["code"], 0);
    EXPECT_EQ(read_file(attachments + "/1-a.txt"), "obsah");
  }
  {
    SCOPED_TRACE("a link to someone else's folder where the attachments folder belongs");
    const std::string elsewhere = dir_ / "elsewhere";
    make_dirs(elsewhere);
    write_file(elsewhere + "/keep.txt", "keep");
    std::filesystem::remove_all(attachments);
    std::filesystem::create_directory_symlink(elsewhere, attachments);
    EXPECT_EQ(run_to_exit(run_args(4, "", {{"files", files}}))["code"], 0);
    // The link goes, never what it points to.
    EXPECT_EQ(read_file(elsewhere + "/keep.txt"), "keep");
    EXPECT_FALSE(exists(elsewhere + "/1-a.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(attachments));
    EXPECT_EQ(read_file(attachments + "/1-a.txt"), "obsah");
  }
  expect_still_serving();
}

TEST_F(Faults, NoHomeFolder) {
  // The tool is found on PATH (the sandbox's bin comes first), since
  // ~/.local/bin means nothing without HOME.
  write_fake_claude(sandbox_.bin + "/claude", kTool);
  {
    start_bridge({}, {"HOME", "XDG_DATA_HOME"});
    EXPECT_EQ(rejection(run_args(1)), "Nenašel jsem složku aplikace.");
  }
  {
    // A relative XDG_DATA_HOME does not count.
    start_bridge({{"XDG_DATA_HOME", "data"}}, {"HOME"});
    EXPECT_EQ(rejection(run_args(2)), "Nenašel jsem složku aplikace.");
  }
  {
    start_bridge({}, {"HOME"});
    EXPECT_EQ(run_to_exit(run_args(3))["code"], 0);
    EXPECT_TRUE(std::filesystem::is_directory(sandbox_.run_folder()));
  }
}

TEST_F(Faults, RequestsAtAndBeyondTheLimits) {
  // Two bytes per character: the limit counts bytes, not characters.
  std::string at_limit;
  for (int i = 0; i < 1'000'000; ++i) at_limit += "é";
  EXPECT_EQ(run_to_exit(run_args(1, "", {{"prompt", at_limit}}))["code"], 0);
  std::string over;
  for (int i = 0; i < 2'000'000; ++i) over += "é";
  EXPECT_EQ(rejection(run_args(2, "", {{"prompt", over}})), "Zadání je prázdné nebo moc dlouhé.");
  EXPECT_EQ(rejection(run_args(3, "", {{"prompt", at_limit + "é"}})), "Zadání je prázdné nebo moc dlouhé.");

  // A request nested a million deep is never built and harms nothing; it is
  // refused under its id, or under id null when the id itself is that deep.
  std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  bridge().send_line(R"({"id":"deep","cmd":"claude_run","args":{"prompt":"x","nested":)" + deep + "}}");
  EXPECT_EQ(bridge().answer("deep")["error"],
            "Command claude_run: invalid value for key nested: nested deeper than 512 arrays and objects");
  bridge().send_line(R"({"id":)" + deep + R"(,"cmd":"claude_cancel","args":{"runId":1}})");
  EXPECT_EQ(bridge().answer(nullptr)["error"], "Request member id cannot be read: nested deeper than 512 arrays and objects");
  expect_still_serving();
}

// Gone, or a zombie that nobody has reaped yet (an orphan's new parent may
// take its time).
bool process_ended(pid_t pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z';
}

TEST_F(Faults, QuitWithRunsAndASignInInFlight) {
  for (std::uint32_t channel : {1u, 2u, 3u}) {
    json answer = bridge().call("claude_run", run_args(channel, "claude-sleeps"));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    ASSERT_TRUE(bridge().wait_channel(channel, [](const std::vector<json>& m) { return !m.empty(); },
                                      std::chrono::seconds(60)));
  }
  json login = bridge().call("claude_login", {{"onLine", {{"__channel", 9}}}});
  ASSERT_EQ(login["ok"], nullptr) << login.dump();
  ASSERT_TRUE(bridge().wait_channel(9, [](const std::vector<json>& m) { return !m.empty(); }, std::chrono::seconds(60)));

  std::vector<pid_t> tools;
  for (const auto& entry : std::filesystem::directory_iterator(pids_)) {
    tools.push_back(std::stoi(read_file(entry.path().string())));
  }
  ASSERT_EQ(tools.size(), 4u);
  for (pid_t pid : tools) ASSERT_FALSE(process_ended(pid));

  ASSERT_EQ(::kill(bridge().pid(), SIGTERM), 0);
  EXPECT_EQ(bridge().wait_exit(), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (pid_t pid : tools) {
    while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(process_ended(pid)) << "tool " << pid << " outlived the application";
  }
}

}  // namespace
}  // namespace vort_test

// claude_run from the page's call to the exit event, through vort-bridge and
// a fake `claude` whose behaviour each test picks with the --model argument.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>

#include "base/base64.hpp"
#include "kelvara_vort/settings.hpp"
#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vort_test;
namespace base = kelvara_vort::base;

// Runs that use this token must show it to the tool in VORT_TOKEN only; the expected config text
// holds just the placeholder.
constexpr const char* kToken = "vort-token_0123456789.abc";

// The loop keeps the previous argument in prev, so `--model claude-quick` sets mode to
// claude-quick, while `opus` or no model falls through to `*`. The task file is copied because the
// bridge deletes the original when the run ends. `exec sleep` replaces the shell under the same
// pid, so a signal sent to the pid from `$$` hits the process that holds the run open.
const char* const kBody = R"SH(
mode=""; prev=""; task=""
for a in "$@"; do
  [ "$prev" = --model ] && mode="$a"
  [ "$prev" = --system-prompt-file ] && task="$a"
  prev="$a"
done
[ -n "$task" ] && cp "$task" "$fake_dir/task"
case "$mode" in
  claude-closes-stdin) exec 0<&-; echo '{"type":"closed"}'; exit 4 ;;
  claude-invalid-utf8) printf '{"type":"a"}\n\377\376\n'; echo after; exit 0 ;;
  claude-huge-line) head -c "$FAKE_HUGE_LINE" /dev/zero | tr '\0' a; echo; echo '{"type":"end"}' ;;
  claude-tells-pid) echo "{\"pid\":$$}"; exec sleep 600 ;;
  claude-hangs) echo '{"type":"system"}'; exec sleep 600 ;;
  claude-waits)
    echo '{"type":"system"}'
    while [ ! -e "$FAKE_GO" ]; do sleep 0.02; done ;;
  claude-quick) cat >/dev/null; echo '{"type":"result"}'; echo done >&2 ;;
  *)
    record_stdin
    echo '{"type":"system","subtype":"init"}'
    echo '{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Ahoj "}}}'
    echo '{"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}}}'
    echo '{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"světe"}}}'
    echo '{"type":"result","subtype":"success"}'
    echo 'varování 1' >&2
    echo 'varování 2' >&2
    exit 2 ;;
esac
)SH";

// ThreadSanitizer makes a 50 MB line take minutes in this harness's own JSON
// reader; what it checks here is threads, not sizes.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kHugeLineBytes = 5'000'000;
#else
// Goes to the tool through FAKE_HUGE_LINE and is compared with the size received, so both ends
// follow this one number.
constexpr std::size_t kHugeLineBytes = 50'000'000;
#endif

// Must stay identical to the input_json_delta line echoed in kBody: its length is the `chars`
// value the standard run expects in the progress event.
const std::string kInputDeltaLine =
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}}})";

// Arguments are compared as one ordered list, so order counts here. Callers append what depends on
// the run after these.
std::vector<std::string> common_args(const std::string& tools) {
  return {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", tools,
          "--allowedTools", "mcp__vort", "WebSearch", "WebFetch", "Read", "--permission-mode", "dontAsk",
          "--permission-prompts", "none"};
}

// Expected for a run without a `system` brief. The comparison is exact, so the space that ends
// each joined piece matters.
const std::string kAppendedPrompt =
    "Běžíš uvnitř aplikace Kelvara VORT na počítači zákazníka. Zákazník tě vidí v okně VORTu, ne v terminálu. "
    "Pracuj přes nástroje konektoru vort (Kelvara VORT): podklady si načti jimi a každý výsledek ulož do VORTu "
    "jejich nástroji save_*. Piš česky, tykej, krátce a srozumitelně, bez technických pojmů. Kód stránky "
    "nevypisuj do odpovědi, ulož ho nástrojem. Když potřebuješ rozhodnutí zákazníka, zeptej se a skonči, "
    "odpoví ti v dalším kole.";

// Entries in `extra` replace the defaults: {"token", ""} overwrites kToken, which is how a test
// runs without a token.
json run_args(const std::string& prompt, std::uint32_t channel, json extra = json::object()) {
  json args = {{"prompt", prompt}, {"token", kToken}, {"onEvent", {{"__channel", channel}}}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

// The object check has to come first: an output line that is not JSON arrives as a plain string,
// and value() throws on anything but an object.
bool is_exit(const json& event) { return event.is_object() && event.value("type", "") == "vort_exit"; }

// The run's events must end with exactly one exit event; returns it.
json single_exit(const std::vector<json>& events) {
  EXPECT_FALSE(events.empty());
  // EXPECT does not stop the function, so this return keeps back() off an empty vector. Callers
  // can still index the null result, and the test has already failed.
  if (events.empty()) return nullptr;
  EXPECT_TRUE(is_exit(events.back())) << events.back().dump();
  int exits = 0;
  // With the last event known to be an exit, a total of 1 proves that none came earlier.
  for (const auto& e : events) exits += is_exit(e);
  EXPECT_EQ(exits, 1);
  return events.back();
}

// Each test gets a fresh folder and a fresh bridge, so run ids start at 1 in each. A test picks a
// channel number, calls start(), then collects that channel's events up to the exit.
class Runs : public ::testing::Test {
 protected:
  // Variables for the bridge must be given here, because SetUp starts the process with them and
  // later changes to env_ would not reach it.
  explicit Runs(std::vector<std::pair<std::string, std::string>> env = {}) : env_(std::move(env)) {}
  void SetUp() override {
    // The tool and the full environment must be in place before emplace starts the bridge.
    write_fake_claude(sandbox_.claude_path(), kBody);
    env_.emplace_back("FAKE_GO", go_file());
    env_.emplace_back("FAKE_HUGE_LINE", std::to_string(kHugeLineBytes));
    bridge_.emplace(sandbox_, env_);
  }
  BridgeProcess& bridge() { return *bridge_; }
  // Nothing creates this file in advance; claude-waits loops until a test writes it.
  std::string go_file() const { return dir_ / "go"; }

  // Starts a run and returns its id; fails the test on a rejection.
  std::uint32_t start(const json& args) {
    json answer = bridge().call("claude_run", args);
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_number_unsigned()) << answer.dump();
    // On a rejection 0 is returned; the test is already marked failed but goes on running.
    return answer.contains("ok") && answer["ok"].is_number_unsigned() ? answer["ok"].get<std::uint32_t>() : 0;
  }
  // A timeout becomes an empty list, which single_exit reports as a failure.
  std::vector<json> events_until_exit(std::uint32_t channel) {
    return bridge().wait_run_exit(channel, std::chrono::seconds(120)).value_or(std::vector<json>{});
  }
  // The bridge still answers calls and runs.
  void expect_still_serving() {
    // No test starts enough runs to reach this id, and it still fits in 32 bits. Cancelling an
    // unknown run must answer with a null `ok`, and comparing the whole record rules out an extra
    // error field.
    json answer = bridge().call("claude_cancel", {{"runId", 4000000000u}});
    EXPECT_EQ(answer, json({{"id", answer["id"]}, {"ok", nullptr}}));
  }

  // Declaration order matters: sandbox_ is built from dir_, and bridge_, declared last, is
  // destroyed first, while its folder still exists.
  TempDir dir_;
  BridgeSandbox sandbox_{dir_.path()};
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<BridgeProcess> bridge_;
};

TEST_F(Runs, StandardRunFromCallToExit) {
  // The outer spaces and the final newline must reach the tool's input untrimmed.
  const std::string prompt = "  Udělej mi web.\n";
  EXPECT_EQ(start(run_args(prompt, 5, {{"model", "opus"}, {"web", false}})), 1u);
  auto events = events_until_exit(5);

  auto calls = recorded_invocations(sandbox_.log);
  ASSERT_EQ(calls.size(), 1u);
  const Invocation& call = calls[0];
  auto expected = common_args("WebSearch,WebFetch");
  // The text is matched exactly, key order included. The tail closes the url string and then the
  // vort, mcpServers and outer objects.
  const std::string config =
      R"({"mcpServers":{"vort":{"headers":{"Authorization":"Bearer ${VORT_TOKEN}"},"type":"http","url":")" +
      kelvara_vort::settings::deployment().mcp_url + "\"}}}";
  expected.insert(expected.end(), {"--strict-mcp-config", "--mcp-config", config, "--append-system-prompt",
                                   kAppendedPrompt, "--model", "opus"});
  EXPECT_EQ(call.args, expected);
  EXPECT_EQ(call.env.at("VORT_TOKEN"), kToken);
  // rfind with position 0 tests for a prefix: the sandbox's own folder must come first in PATH.
  EXPECT_EQ(call.env.at("PATH").rfind(sandbox_.home + "/.local/bin:", 0), 0u) << call.env.at("PATH");
  EXPECT_EQ(call.cwd, sandbox_.run_folder());
  EXPECT_EQ(call.stdin_text, prompt);

  // Five output lines and one exit make five events, because the two text deltas are joined into
  // one. The joined text follows the progress event, although "Ahoj " was printed before the input
  // delta.
  ASSERT_EQ(events.size(), 5u) << json(events).dump();
  EXPECT_EQ(events[0], json({{"type", "system"}, {"subtype", "init"}}));
  EXPECT_EQ(events[1], json({{"type", "vort_progress"}, {"chars", kInputDeltaLine.size()}}));
  EXPECT_EQ(events[2], json({{"type", "vort_text"}, {"text", "Ahoj světe"}}));
  EXPECT_EQ(events[3], json({{"type", "result"}, {"subtype", "success"}}));
  // The line break between the two warnings stays; the one after the last is dropped.
  EXPECT_EQ(events[4], json({{"code", 2}, {"stderr", "varování 1\nvarování 2"}, {"type", "vort_exit"}}));
  // Byte for byte as the page receives it.
  EXPECT_EQ(bridge().channel(5).back(),
            json(R"({"code":2,"stderr":"varování 1\nvarování 2","type":"vort_exit"})"));
}

TEST_F(Runs, StudioRunWithAttachments) {
  // A leftover from an earlier run, which must be gone once this run has stored its own
  // attachments.
  make_dirs(sandbox_.run_folder() + "/prilohy");
  write_file(sandbox_.run_folder() + "/prilohy/1-old.txt", "old");
  const std::string brief = "Jsi Studio.\n\"Piš\" krátce.";
  // Attachments are accepted in two shapes, an object with name and data or a [name, data] pair;
  // one of each is sent.
  json files = json::array({{{"name", "Nabídka 2024.pdf"}, {"data", base::base64_encode("%PDF")}},
                            json::array({"../../etc/passwd", base::base64_encode("root")})});
  // With an empty token the expected arguments lose --mcp-config but keep --strict-mcp-config, and
  // VORT_TOKEN is not set at all.
  const std::uint32_t id =
      start(run_args("Zpracuj to.", 9, {{"token", ""}, {"system", brief}, {"web", true}, {"files", files}}));
  auto events = events_until_exit(9);
  EXPECT_EQ(single_exit(events)["code"], 2);

  auto calls = recorded_invocations(sandbox_.log);
  ASSERT_EQ(calls.size(), 1u);
  const std::string task_file = sandbox_.run_folder() + "/zadani-" + std::to_string(id) + ".md";
  auto expected = common_args("WebSearch,WebFetch,Read");
  expected.insert(expected.end(), {"--system-prompt-file", task_file, "--strict-mcp-config"});
  EXPECT_EQ(calls[0].args, expected);
  EXPECT_EQ(calls[0].env.count("VORT_TOKEN"), 0u);
  EXPECT_EQ(calls[0].cwd, sandbox_.run_folder());
  // Reads the copy the fake tool made while running, since the original is gone by now.
  EXPECT_EQ(read_file(sandbox_.log + "/" + calls[0].pid + "/task"), brief);
  EXPECT_FALSE(exists(task_file)) << "the task file goes when the run ends";

  // Each name gets its position as a prefix, and other characters become dashes: "Nabídka
  // 2024.pdf" turns into "1-Nab-dka-2024.pdf". In "../../etc/passwd" the leading dots go and the
  // slashes become dashes, so the file stays inside prilohy.
  EXPECT_EQ(calls[0].stdin_text,
            "Zpracuj to.\n\nPřílohy od zákazníka (prohlédni si je nástrojem Read): "
            "prilohy/1-Nab-dka-2024.pdf, prilohy/2--..-etc-passwd");
  EXPECT_EQ(read_file(sandbox_.run_folder() + "/prilohy/1-Nab-dka-2024.pdf"), "%PDF");
  EXPECT_EQ(read_file(sandbox_.run_folder() + "/prilohy/2--..-etc-passwd"), "root");
  EXPECT_FALSE(exists(sandbox_.run_folder() + "/prilohy/1-old.txt"));
}

// Each request with several faults shows which check comes first: token before model, model before
// the missing tool. The attachment is tried only once the tool is back, so its place relative to
// the tool check is not pinned.
TEST_F(Runs, RejectionsComeInOrderAndTakeNoRunId) {
  const std::string run_folder = sandbox_.run_folder();
  ::unlink(sandbox_.claude_path().c_str());
  // If a call is accepted by mistake, the fallback text carries the whole answer into the failure
  // message.
  auto rejection = [&](const json& args) {
    json answer = bridge().call("claude_run", args);
    return answer.value("error", json("<not rejected: " + answer.dump() + ">"));
  };
  EXPECT_EQ(rejection(run_args("x", 1, {{"model", "gpt-5"}})), "Tenhle model Claude neznám.");
  // Both the token and the model are bad here; the token's message must win.
  EXPECT_EQ(rejection(run_args("x", 1, {{"token", "krátký"}, {"model", "gpt-5"}})),
            "Přihlášení k VORTu vypršelo. Obnov stránku a zkus to znovu.");
  EXPECT_EQ(rejection(run_args("x", 1)), "Claude v počítači není. Nejdřív ho nainstaluj.");
  // The bridge is already running, so the tool has to be looked up on each call for this to take
  // effect.
  write_fake_claude(sandbox_.claude_path(), kBody);
  // "YQ" is base64 for "a" without its "==" padding, and must be refused.
  EXPECT_EQ(rejection(run_args("x", 1, {{"files", json::array({{{"name", "a"}, {"data", "YQ"}}})}})),
            "Přílohu se nepodařilo načíst.");
  EXPECT_TRUE(bridge().channel(1).empty()) << "a rejected run sends no event";

  EXPECT_EQ(start(run_args("x", 2, {{"model", "claude-quick"}})), 1u) << "rejected requests took no id";
  events_until_exit(2);
}

// Unlike a rejected request, a run that fails while starting keeps its number: two failures take 1
// and 2, so the next run gets 3.
TEST_F(Runs, StartFailuresUseUpTheRunId) {
  // Run 1's task file cannot be written: a folder has its name.
  make_dirs(sandbox_.run_folder() + "/zadani-1.md");
  json answer = bridge().call("claude_run", run_args("x", 1, {{"system", "brief"}}));
  EXPECT_EQ(answer.value("error", json()), "Zadání Studia se nepodařilo připravit.") << answer.dump();

  // Run 2's tool is there but cannot be executed.
  ASSERT_EQ(::chmod(sandbox_.claude_path().c_str(), 0644), 0);
  // With no execute bit set, even root cannot execute the file. The task file named zadani-2.md
  // then proves that this attempt took id 2.
  answer = bridge().call("claude_run", run_args("x", 1, {{"system", "brief"}}));
  EXPECT_EQ(answer.value("error", json()), "Claude se nepodařilo spustit.") << answer.dump();
  EXPECT_EQ(read_file(sandbox_.run_folder() + "/zadani-2.md"), "brief") << "the task file stays";
  EXPECT_TRUE(bridge().channel(1).empty());

  ASSERT_EQ(::chmod(sandbox_.claude_path().c_str(), 0755), 0);
  EXPECT_EQ(start(run_args("x", 2, {{"model", "claude-quick"}})), 3u);
  EXPECT_EQ(single_exit(events_until_exit(2))["code"], 0);
}

TEST_F(Runs, CancelEndsTheRunWithoutACode) {
  const std::uint32_t id = start(run_args("x", 3, {{"model", "claude-hangs"}}));
  // Waits for the tool's first line, so the cancel hits a tool that is really running.
  ASSERT_TRUE(bridge().wait_channel(3, [](const std::vector<json>& m) { return !m.empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(bridge().call("claude_cancel", {{"runId", id}})["ok"], nullptr);
  // A repeated cancel gets the same null answer, whether or not the run has ended in between.
  EXPECT_EQ(bridge().call("claude_cancel", {{"runId", id}})["ok"], nullptr);
  auto events = events_until_exit(3);
  EXPECT_EQ(single_exit(events), json({{"code", nullptr}, {"stderr", ""}, {"type", "vort_exit"}}));
  expect_still_serving();
  EXPECT_EQ(bridge().call("claude_cancel", {{"runId", id}})["ok"], nullptr) << "after the end: nothing happens";
}

TEST_F(Runs, OverlappingRunsGetConsecutiveIdsAndEndOnTheirOwn) {
  // Both calls are in flight at once.
  const int first = bridge().request("claude_run", run_args("a", 11, {{"model", "claude-waits"}}));
  // request() does not wait for the answer, so this call goes out before the first one is
  // answered.
  const int second = bridge().request("claude_run", run_args("b", 12, {{"model", "claude-hangs"}}));
  json a = bridge().answer(first), b = bridge().answer(second);
  ASSERT_TRUE(a["ok"].is_number() && b["ok"].is_number()) << a.dump() << b.dump();
  // Either call may be numbered first, so the ids are compared as a set.
  std::set<std::uint32_t> ids = {a["ok"].get<std::uint32_t>(), b["ok"].get<std::uint32_t>()};
  EXPECT_EQ(ids, (std::set<std::uint32_t>{1, 2}));

  // Both tools must have printed something before one is released; otherwise the second could not
  // be shown to outlive the first.
  for (std::uint32_t channel : {11u, 12u}) {
    ASSERT_TRUE(bridge().wait_channel(channel, [](const std::vector<json>& m) { return !m.empty(); },
                                      std::chrono::seconds(60)));
  }
  // Ends only the claude-waits run; claude-hangs does not look at this file.
  write_file(go_file(), "");
  EXPECT_EQ(single_exit(events_until_exit(11))["code"], 0);
  for (const auto& m : bridge().channel(12)) EXPECT_FALSE(is_exit(decode_event(m))) << "the second run goes on";

  // Uses the id from the answer, since the second request may have been given 1 or 2.
  bridge().call("claude_cancel", {{"runId", b["ok"]}});
  EXPECT_EQ(single_exit(events_until_exit(12))["code"], nullptr);
}

TEST_F(Runs, MisbehavingToolsStillEndWithOneExitEvent) {
  {
    SCOPED_TRACE("closes its input while a 2,000,000-byte prompt is written");
    // The prompt is far larger than a pipe normally holds, so the bridge is still writing when the
    // tool closes its input.
    start(run_args(std::string(2'000'000, 'p'), 21, {{"model", "claude-closes-stdin"}}));
    auto events = events_until_exit(21);
    EXPECT_EQ(single_exit(events)["code"], 4);
    EXPECT_EQ(events.front(), json({{"type", "closed"}}));
    expect_still_serving();
  }
  {
    SCOPED_TRACE("writes a line that is not UTF-8");
    start(run_args("x", 22, {{"model", "claude-invalid-utf8"}}));
    auto events = events_until_exit(22);
    // Its later line was read and dropped, never refused: it exited by itself.
    EXPECT_EQ(single_exit(events)["code"], 0);
    // Only the first line and the exit arrive: the invalid line and the "after" behind it yield no
    // events, yet the tool's own code 0 is kept.
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    EXPECT_EQ(events[0], json({{"type", "a"}}));
    expect_still_serving();
  }
  {
    SCOPED_TRACE("writes a huge line");
    start(run_args("x", 23, {{"model", "claude-huge-line"}}));
    auto events = events_until_exit(23);
    EXPECT_EQ(single_exit(events)["code"], 0);
    ASSERT_EQ(events.size(), 3u);
    // A line that is not JSON arrives as a plain string. get_ref reads its size without copying
    // the whole line.
    EXPECT_EQ(events[0].get_ref<const std::string&>().size(), kHugeLineBytes);
    EXPECT_EQ(events[1], json({{"type", "end"}}));
    expect_still_serving();
  }
  {
    SCOPED_TRACE("killed from outside");
    start(run_args("x", 24, {{"model", "claude-tells-pid"}}));
    ASSERT_TRUE(bridge().wait_channel(24, [](const std::vector<json>& m) { return !m.empty(); },
                                      std::chrono::seconds(60)));
    json said = decode_event(bridge().channel(24).front());
    ASSERT_TRUE(said.contains("pid")) << said.dump();
    // The pid is the tool's own, so this kill bypasses the bridge. A process ended by a signal has
    // no exit code, hence the null below.
    ASSERT_EQ(::kill(said["pid"].get<pid_t>(), SIGKILL), 0);
    EXPECT_EQ(single_exit(events_until_exit(24))["code"], nullptr);
    expect_still_serving();
  }
}

class ManyRuns : public Runs {
 protected:
  // Without the invocation log the fake tool is one small shell.
  ManyRuns() : Runs({{"FAKE_CLAUDE_LOG", ""}}) {}
};

// Compares the bridge's resources before and after 500 runs, so even a small leak per run adds up
// to a visible difference.
TEST_F(ManyRuns, LeaveNoDescriptorsThreadsOrZombiesBehind) {
  expect_still_serving();
  // Taken after one answered call, so the baseline is that of a bridge already serving.
  const ProcessResources before = resources_of(bridge().pid());

  constexpr int kRuns = 500, kWave = 10;
  for (int wave = 0; wave < kRuns / kWave; ++wave) {
    std::vector<std::uint32_t> channels;
    for (int i = 0; i < kWave; ++i) {
      // Gives each run its own channel, from 1000 up to 1000 + 49 * 10 + 9 = 1499, so events of
      // different runs cannot mix.
      const auto channel = static_cast<std::uint32_t>(1000 + wave * kWave + i);
      // Some tools read their input, some close it at once, some are cancelled.
      const char* mode = i % 3 == 0 ? "claude-quick" : i % 3 == 1 ? "claude-closes-stdin" : "claude-hangs";
      const std::uint32_t id = start(run_args("úkol", channel, {{"model", mode}}));
      // Sent without waiting for output, so the cancel may arrive while the tool is still
      // starting. In each wave i = 2, 5 and 8 are cancelled.
      if (i % 3 == 2) bridge().call("claude_cancel", {{"runId", id}});
      channels.push_back(channel);
    }
    // The whole wave must finish before the next begins, which keeps at most ten runs open at a
    // time.
    for (auto channel : channels) {
      auto events = bridge().wait_run_exit(channel, std::chrono::seconds(120));
      ASSERT_TRUE(events) << "wave " << wave;
      single_exit(*events);
    }
  }

  // The last threads let go of their handles just after the last exit event.
  EXPECT_EQ(wait_for_resources(bridge().pid(), before), before);
  expect_still_serving();
}

}  // namespace

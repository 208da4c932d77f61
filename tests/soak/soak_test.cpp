// Many runs through one vort-bridge process and a fake tool: in sequence and
// all at once, standard and Studio, some with attachments, some cancelled at
// a random moment. Every run must end with exactly one exit event, as its
// last message, on its own channel and nowhere else; and when they are all
// over the bridge must hold what it held before: descriptors, threads,
// children, and about the same resident memory.
//
// Short by default; VORT_SOAK_LONG=1 runs 1,000 in sequence and 50 at once.
// VORT_SOAK_SEED picks the random moments (the seed is printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/base64.hpp"
#include "support/bridge_process.hpp"
#include "support/fake_claude.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"

namespace vort_test {
namespace {

namespace base = kelvara_vort::base;

bool long_variant() {
  const char* flag = std::getenv("VORT_SOAK_LONG");
  return flag && std::string(flag) == "1";
}

std::uint32_t seed() {
  const char* given = std::getenv("VORT_SOAK_SEED");
  return given ? static_cast<std::uint32_t>(std::stoul(given)) : std::random_device{}();
}

// The first line of the prompt names the run: every line the tool writes
// carries that name, so a message on the wrong channel shows. A prompt with
// "slow" in it keeps writing for over a second, to be cancelled meanwhile.
const char* const kTool = R"SH(
IFS= read -r name
case "$name" in
  *slow*)
    echo "{\"type\":\"system\",\"subtype\":\"init\",\"run\":\"$name\"}"
    i=0
    while [ $i -lt 100 ]; do
      echo "{\"type\":\"stream_event\",\"event\":{\"delta\":{\"type\":\"text_delta\",\"text\":\"$name \"}}}"
      sleep 0.02
      i=$((i+1))
    done ;;
esac
cat >/dev/null
echo "{\"type\":\"system\",\"subtype\":\"init\",\"run\":\"$name\"}"
echo "{\"type\":\"stream_event\",\"event\":{\"delta\":{\"type\":\"text_delta\",\"text\":\"$name \"}}}"
echo "{\"type\":\"stream_event\",\"event\":{\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{}\"}}}"
echo "{\"type\":\"result\",\"run\":\"$name\"}"
echo "stderr of $name" >&2
)SH";

enum class Kind { Standard, Studio, StandardWithFiles, StudioWithFiles, Cancelled };

struct Planned {
  std::uint32_t channel;
  Kind kind;
  std::string name;
};

Kind kind_of(std::size_t k) {
  switch (k % 7) {
    case 0: return Kind::Cancelled;
    case 1: case 4: return Kind::Standard;
    case 2: case 5: return Kind::Studio;
    case 3: return Kind::StandardWithFiles;
    default: return Kind::StudioWithFiles;
  }
}

json run_args(const Planned& run) {
  json args = {{"prompt", run.name + "\nudělej to"},
               {"token", "soak-token-0123456789"},
               {"onEvent", {{"__channel", run.channel}}}};
  if (run.kind == Kind::Studio || run.kind == Kind::StudioWithFiles) {
    args["system"] = "Studio pro " + run.name;
    args["token"] = "";
  }
  if (run.kind == Kind::StandardWithFiles || run.kind == Kind::StudioWithFiles) {
    args["files"] = json::array({{{"name", "zadání.txt"}, {"data", base::base64_encode(run.name)}},
                                 json::array({"obrázek.png", base::base64_encode(std::string(3000, 'x'))})});
  }
  return args;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    write_fake_claude(sandbox_.claude_path(), kTool);
    // Without the invocation log the fake tool is one small shell.
    bridge_.emplace(sandbox_, std::vector<std::pair<std::string, std::string>>{{"FAKE_CLAUDE_LOG", ""}});
    std::printf("[soak] seed %u (VORT_SOAK_SEED)\n", seed_);
    // One synchronous call, so the bridge is up and has read its first line.
    EXPECT_EQ(bridge_->call("claude_cancel", {{"runId", 0}})["ok"], nullptr);
    before_ = resources_of(bridge_->pid());
  }

  Planned plan(std::size_t k) {
    Planned run{static_cast<std::uint32_t>(100 + k), kind_of(k), "soak-" + std::to_string(k)};
    if (run.kind == Kind::Cancelled) run.name += "-slow";
    return run;
  }

  std::uint32_t answer_of(int request) {
    json answer = bridge_->answer(request, std::chrono::seconds(120));
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_number_unsigned()) << answer.dump();
    return answer.value("ok", json(0)).is_number_unsigned() ? answer["ok"].get<std::uint32_t>() : 0;
  }

  void cancel_after_a_while(std::uint32_t id) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random_)));
    EXPECT_EQ(bridge_->call("claude_cancel", {{"runId", id}})["ok"], nullptr);
  }

  // Everything the run's channel received, once it is all over.
  void check_run(const Planned& run) {
    SCOPED_TRACE(run.name);
    std::vector<json> events;
    for (const json& m : bridge_->channel(run.channel)) events.push_back(decode_event(m));
    ASSERT_FALSE(events.empty());
    int exits = 0;
    for (const auto& e : events) exits += e.is_object() && e.value("type", "") == "vort_exit";
    EXPECT_EQ(exits, 1);
    const json& last = events.back();
    ASSERT_TRUE(last.is_object() && last.value("type", "") == "vort_exit") << last.dump();

    // Every run name in the channel is this run's own.
    static const std::regex name_pattern("soak-[0-9]+(-slow)?");
    for (const json& m : bridge_->channel(run.channel)) {
      const std::string text = m.get<std::string>();
      for (std::sregex_iterator it(text.begin(), text.end(), name_pattern), end; it != end; ++it) {
        EXPECT_EQ(it->str(), run.name) << text;
      }
    }

    if (run.kind == Kind::Cancelled) {
      // Cancelled long before the tool is through.
      EXPECT_EQ(last["code"], nullptr) << last.dump();
      return;
    }
    EXPECT_EQ(last, json({{"code", 0}, {"stderr", "stderr of " + run.name}, {"type", "vort_exit"}}));
    // Text and progress may come in either order (the text batch waits for
    // 150 ms of a busy machine or for the next forwarded line).
    std::string text;
    std::vector<json> forwarded;
    int progress = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      const json& e = events[i];
      const std::string type = e.is_object() ? e.value("type", "") : "";
      if (type == "vort_text") {
        text += e["text"].get<std::string>();
      } else if (type == "vort_progress") {
        ++progress;
      } else {
        forwarded.push_back(e);
      }
    }
    EXPECT_EQ(text, run.name + " ");
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(forwarded, (std::vector<json>{{{"type", "system"}, {"subtype", "init"}, {"run", run.name}},
                                            {{"type", "result"}, {"run", run.name}}}));
  }

  // All over: the bridge is back where it started and sent nothing stray.
  void check_after(const std::vector<Planned>& runs, const std::set<std::uint32_t>& ids) {
    EXPECT_EQ(ids.size(), runs.size()) << "every run id is distinct";
    EXPECT_EQ(wait_for_resources(bridge_->pid(), before_), before_);
    for (const auto& run : runs) check_run(run);
    std::set<std::uint32_t> channels;
    for (const auto& run : runs) channels.insert(run.channel);
    for (const json& line : bridge_->all_lines()) {
      if (line.contains("channel")) {
        EXPECT_TRUE(channels.count(line["channel"].get<std::uint32_t>())) << line.dump();
      }
    }
    // No Studio task file outlives its run.
    for (std::uint32_t id : ids) {
      EXPECT_FALSE(exists(sandbox_.run_folder() + "/zadani-" + std::to_string(id) + ".md"));
    }
    EXPECT_EQ(bridge_->call("claude_cancel", {{"runId", 1}})["ok"], nullptr) << "still serving";
    std::printf("[soak] before: %s; after: %s\n", describe(before_).c_str(),
                describe(resources_of(bridge_->pid())).c_str());
  }

  TempDir dir_;
  BridgeSandbox sandbox_{dir_.path()};
  std::optional<BridgeProcess> bridge_;
  ProcessResources before_;
  std::uint32_t seed_ = seed();
  std::mt19937 random_{seed_};
};

TEST_F(Soak, RunsInSequence) {
  const std::size_t count = long_variant() ? 1000 : 100;
  // Memory is compared between the end of a run early on and the last run,
  // once the allocator has settled.
  const std::size_t settled = long_variant() ? 100 : 20;
  std::vector<Planned> runs;
  std::set<std::uint32_t> ids;
  long rss_settled = 0;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 1; k <= count; ++k) {
    runs.push_back(plan(k));
    const Planned& run = runs.back();
    const std::uint32_t id = answer_of(bridge_->request("claude_run", run_args(run)));
    ASSERT_FALSE(HasFailure()) << run.name << " started";
    ids.insert(id);
    if (run.kind == Kind::Cancelled) cancel_after_a_while(id);
    ASSERT_TRUE(bridge_->wait_run_exit(run.channel, std::chrono::seconds(120))) << run.name;
    if (k == settled) {
      wait_for_resources(bridge_->pid(), before_);
      rss_settled = status_kib(bridge_->pid(), "VmRSS");
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  check_after(runs, ids);
  const long rss_last = status_kib(bridge_->pid(), "VmRSS");
  std::printf("[soak] %zu runs in sequence in %.1f s; VmRSS after run %zu: %ld KiB, after run %zu: %ld KiB\n",
              count, seconds, settled, rss_settled, count, rss_last);
  // A leak of even a few hundred bytes per run would show over 900 runs; the
  // bound leaves room for the allocator's own bookkeeping. The sanitizers
  // keep freed memory aside on purpose, so there the figure means nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(rss_last - rss_settled, 2048) << "KiB grown between run " << settled << " and run " << count;
#endif
}

TEST_F(Soak, RunsAtOnce) {
  const std::size_t count = long_variant() ? 50 : 12;
  std::vector<Planned> runs;
  std::vector<int> requests;
  // All calls go out before any answer is read.
  for (std::size_t k = 1; k <= count; ++k) {
    runs.push_back(plan(k));
    requests.push_back(bridge_->request("claude_run", run_args(runs.back())));
  }
  std::set<std::uint32_t> ids;
  std::vector<std::uint32_t> to_cancel;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t id = answer_of(requests[i]);
    ids.insert(id);
    if (runs[i].kind == Kind::Cancelled) to_cancel.push_back(id);
  }
  // A run refused at its start sends nothing: do not wait for it.
  ASSERT_FALSE(HasFailure()) << "every run started";
  std::shuffle(to_cancel.begin(), to_cancel.end(), random_);
  for (std::uint32_t id : to_cancel) cancel_after_a_while(id);
  for (const auto& run : runs) {
    ASSERT_TRUE(bridge_->wait_run_exit(run.channel, std::chrono::seconds(300))) << run.name;
  }
  check_after(runs, ids);
  std::printf("[soak] %zu runs at once, %zu of them cancelled\n", count, to_cancel.size());
}

}  // namespace
}  // namespace vort_test

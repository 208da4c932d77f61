/*
 * Runs small shell scripts as real children and checks what reading their output sends to a
 * channel: the standard output lines, then one exit message with the exit code and the newest
 * standard error lines. FakeRun wires the child, its pipes, the registry and the channel together
 * in its constructor, and finish() reads until the run is over. The exit code depends on finding
 * the child in the registry. The last tests check the message text and the tail of lines without a
 * child.
 */
#include "claude/run_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "support/recording_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;

// A small real child with piped output, registered like a run, and the
// output context its stdout reader would get.
struct FakeRun {
  // The pid and both pipes are taken from the child before it is moved into the registry or into
  // `unregistered`; after the move `spawned` no longer holds it.
  explicit FakeRun(const std::string& script, bool registered = true, std::shared_ptr<RunTap> tap = nullptr) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    command.stdin_mode = Stdio::Null;
    command.stdout_mode = command.stderr_mode = Stdio::Pipe;
    auto spawned = Child::spawn(command);
    EXPECT_TRUE(spawned);
    pid = spawned->pid();
    output.channel = channel;
    output.registry = registry;
    output.stderr_tail = std::make_shared<StderrTail>();
    output.stdout_pipe = spawned->take_stdout();
    // The collector gets a copy of the tap, and only then is the tap moved into `output`. The
    // other way round the collector would get a null one.
    auto collector = start_stderr_collector(output.stderr_tail, spawned->take_stderr(), tap);
    EXPECT_TRUE(collector);
    if (collector) output.stderr_collector = std::move(*collector);
    output.tap = std::move(tap);
    output.id = 7;
    output.task_file = dir / "zadani-7.md";
    if (registered) {
      registry->add(7, std::move(*spawned));
    } else {
      unregistered.emplace(std::move(*spawned));
    }
  }

  // Gives `output` away, so it can be called once per FakeRun. It reads on the calling thread; a
  // test that wants to interfere needs a second thread.
  std::vector<std::string> finish() {
    read_run_output(std::move(output), Clock::steady());
    return channel->strings();
  }

  vort_test::TempDir dir;
  std::shared_ptr<vort_test::RecordingChannel> channel = std::make_shared<vort_test::RecordingChannel>();
  std::shared_ptr<RunRegistry> registry = std::make_shared<RunRegistry>();
  std::optional<Child> unregistered;
  pid_t pid = -1;
  RunOutput output;
};

TEST(RunOutput, EndsWithTheExitCodeAndTheLast15StderrLines) {
  FakeRun run(R"(i=1; while [ $i -le 20 ]; do echo "chyba $i" >&2; i=$((i+1)); done
                 echo '{"type":"result"}'; exit 1)");
  vort_test::write_file(run.output.task_file, "brief");
  std::string tail;
  for (int i = 6; i <= 20; ++i) tail += (i > 6 ? "\n" : "") + ("chyba " + std::to_string(i));
  EXPECT_EQ(run.finish(), (std::vector<std::string>{R"({"type":"result"})", exit_message(1, tail)}));
  EXPECT_FALSE(run.registry->remove(7)) << "the reader took the run out";
  EXPECT_FALSE(vort_test::exists(run.dir / "zadani-7.md"));
  EXPECT_EQ(run.channel.use_count(), 1) << "the reader let go of the channel";
}

// What a tap saw, in the order it saw it.
class CollectingTap final : public RunTap {
 public:
  void out_line(std::string_view line) override { add("out " + std::string(line)); }
  void err_line(std::string_view line) override { add("err " + std::string(line)); }
  void ended(std::optional<int> code) override { add("exit " + (code ? std::to_string(*code) : "null")); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(entry));
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(RunOutput, ATapSeesEveryLineOfBothStreamsAndTheEndLast) {
  auto tap = std::make_shared<CollectingTap>();
  // `two` ends in CR LF and `three` has no line end at all: the tap must see the first without its
  // CR and the second as a full line.
  FakeRun run(R"(echo one; echo chyba >&2; printf 'two\r\nthree'; exit 4)", true, tap);
  EXPECT_EQ(run.finish().back(), exit_message(4, "chyba"));
  auto seen = tap->seen();
  // Stops the test here on a wrong count, as back() and pop_back() on an empty vector are
  // undefined.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back(), "exit 4");
  seen.pop_back();
  std::sort(seen.begin(), seen.end());  // the two streams are read on two threads
  EXPECT_EQ(seen, (std::vector<std::string>{"err chyba", "out one", "out three", "out two"}));
}

TEST(RunOutput, NoOutputAtAllGivesOneExitMessage) {
  FakeRun run("exit 0");
  EXPECT_EQ(run.finish(), (std::vector<std::string>{exit_message(0, "")}));
}

TEST(RunOutput, KilledChildHasNoCode) {
  // `exec` puts sleep in the shell's place. As a child of the shell it would survive the kill and
  // hold the pipe open, and the reader would wait for it.
  FakeRun run("echo started; exec sleep 600");
  std::thread cancel([&] { run.registry->cancel(7); });
  auto sent = run.finish();
  // Joined before the first ASSERT: returning from the test with a joinable thread would terminate
  // the whole binary.
  cancel.join();
  ASSERT_FALSE(sent.empty());
  // The kill may come before or after the shell writes `started`, so one or two messages are both
  // right.
  EXPECT_LE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), exit_message(std::nullopt, ""));
}

TEST(RunOutput, ARunNoLongerRegisteredHasNoCode) {
  FakeRun run("echo x >&2; exit 3", /*registered=*/false);
  EXPECT_EQ(run.finish(), (std::vector<std::string>{exit_message(std::nullopt, "x")}));
  // Nobody else waits for this child, so it is reaped here.
  run.unregistered->wait();
}

// 300 lines of 1 KiB, far more than the 64 KiB pipe holds: the tool writes
// most of them after the reader has met the invalid line. `failed` counts the
// writes that failed (with SIGPIPE ignored; otherwise the first one ends it).
constexpr const char* kMore = R"SH(more() {
  line=$(head -c 1023 /dev/zero | tr '\0' x); failed=0; i=0
  while [ $i -lt 300 ]; do printf '%s\n' "$line" || failed=$((failed+1)); i=$((i+1)); done
}
)SH";

// Byte 0xFF (octal 377) is never valid UTF-8. From there on the stream's lines are dropped but
// still read: 300 lines of 1,024 bytes are 307,200 bytes, so an unread pipe would block the tool
// and a closed one would end it by SIGPIPE, losing code 5. The other stream is not affected.
TEST(RunOutput, AfterAnInvalidLineTheToolWritesOnAndItsExitCodeIsKept) {
  struct Case {
    const char* name;
    const char* script;  // after kMore
    std::vector<std::string> sent;
  } cases[] = {
      {"standard output", R"SH(echo before; printf '\377\n'; more; exit 5)SH", {"before", exit_message(5, "")}},
      {"standard error", R"SH(echo e1 >&2; printf '\377\n' >&2; more >&2; echo after; exit 5)SH",
       {"after", exit_message(5, "e1")}},
      {"standard output, counting failed writes",
       R"SH(trap '' PIPE; echo before; printf '\377\n'; more; echo "failed writes: $failed" >&2; exit 5)SH",
       {"before", exit_message(5, "failed writes: 0")}},
      {"standard error, counting failed writes",
       R"SH(trap '' PIPE; echo e1 >&2; printf '\377\n' >&2; more >&2; echo "failed writes: $failed"; exit 5)SH",
       {"failed writes: 0", exit_message(5, "e1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun run(std::string(kMore) + c.script);
    EXPECT_EQ(run.finish(), c.sent);
  }
}

TEST(ExitMessage, CodeOrNullAndTheTail) {
  EXPECT_EQ(exit_message(0, ""), R"({"code":0,"stderr":"","type":"vort_exit"})");
  EXPECT_EQ(exit_message(255, "a\n\"b\""), R"({"code":255,"stderr":"a\n\"b\"","type":"vort_exit"})");
  EXPECT_EQ(exit_message(std::nullopt, "chyba"), R"({"code":null,"stderr":"chyba","type":"vort_exit"})");
}

TEST(StderrTail, KeepsTheNewest15Lines) {
  StderrTail tail;
  EXPECT_EQ(tail.joined(), "");
  // One empty line joins to the same text as no lines, but it is kept: adding "b" gives a line
  // break and then "b".
  tail.add("");
  EXPECT_EQ(tail.joined(), "");
  tail.add("b");
  EXPECT_EQ(tail.joined(), "\nb");
  StderrTail full;
  std::string expected;
  for (int i = 1; i <= 40; ++i) {
    full.add("line " + std::to_string(i));
    if (i > 25) expected += (i > 26 ? "\n" : "") + ("line " + std::to_string(i));
  }
  EXPECT_EQ(full.joined(), expected);
}

}  // namespace

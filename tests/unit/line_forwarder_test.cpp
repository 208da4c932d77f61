#include "claude/line_forwarder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "support/recording_channel.hpp"

namespace {

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;
using vort_test::RecordingChannel;

// A forwarder on a fresh pipe whose write end the test holds.
struct Forwarding {
  std::shared_ptr<RecordingChannel> channel;
  std::thread thread;
  UniqueFd write_end;

  Forwarding() : channel(std::make_shared<RecordingChannel>()) {
    ignore_sigpipe();
    auto pipe = make_pipe();
    EXPECT_TRUE(pipe);
    if (!pipe) return;
    auto started = start_line_forwarder(std::move(pipe->first), channel);
    EXPECT_TRUE(started);
    if (started) thread = std::move(*started);
    write_end = std::move(pipe->second);
  }
  // False once the forwarder has closed its end.
  bool write(const std::string& bytes) {
    return static_cast<bool>(write_all(write_end.get(), bytes.data(), bytes.size()));
  }
  // Whether the forwarder let go of its channel handle.
  bool released() const { return channel.use_count() == 1; }
};

struct ForwardCase {
  const char* name;
  std::vector<std::string> writes;  // one write() each
  std::vector<std::string> lines;
};
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class LineForwarderTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(LineForwarderTest, SendsLinesInOrderThenReleasesTheChannel) {
  const auto& c = GetParam();
  Forwarding f;
  for (const auto& chunk : c.writes) EXPECT_TRUE(f.write(chunk));
  f.write_end.reset();
  f.thread.join();
  EXPECT_EQ(f.channel->strings(), c.lines);
  EXPECT_TRUE(f.released()) << "channel handle kept after the end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineForwarderTest,
    ::testing::Values(
        ForwardCase{"crlf_empty_and_unterminated_last", {"a\nb\r\n\nlast"}, {"a", "b", "", "last"}},
        ForwardCase{"only_one_cr_removed", {"x\r\r\n"}, {"x\r"}},
        ForwardCase{"progress_without_newline_is_one_line", {"10%\r", "50%\r", "100%\n"}, {"10%\r50%\r100%"}},
        ForwardCase{"line_split_across_writes", {"Přihl", "\xC3", "\xA1\xC5\xA1", "ení\n"}, {"Přihlášení"}},
        ForwardCase{"invalid_utf8_ends_the_pipe", {"ok\n\xFF\nafter\n"}, {"ok"}},
        ForwardCase{"invalid_unterminated_last_line", {"ok\n\xC3"}, {"ok"}},
        ForwardCase{"quotes_and_controls", {"say \"hi\"\t\\\n"}, {"say \"hi\"\t\\"}},
        ForwardCase{"nothing", {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineForwarder, SendsEachLineAsOneJsonString) {
  Forwarding f;
  ASSERT_TRUE(f.write("say \"hi\"\t\\\n"));
  f.write_end.reset();
  f.thread.join();
  EXPECT_EQ(f.channel->raw(), std::vector<std::string>{R"("say \"hi\"\t\\")"});
}

TEST(LineForwarder, AfterAnInvalidLineReadsOnToTheEndAndSendsNothingMore) {
  Forwarding f;
  // Far more than a pipe holds: a forwarder that stopped reading would block
  // the writer, one that closed its end would fail it (EPIPE).
  ASSERT_TRUE(f.write("first\n\xFF\n"));
  const std::string more(64 * 1024, 'x');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(f.write(more + "\n"));
  f.write_end.reset();
  f.thread.join();
  EXPECT_EQ(f.channel->strings(), std::vector<std::string>{"first"});
  EXPECT_TRUE(f.released());
}

// The installer's case: a child that keeps printing after an odd byte must
// not die of SIGPIPE (children start with its default action).
TEST(LineForwarder, AWriterThatGoesOnAfterAnInvalidLineExitsNormally) {
  auto channel = std::make_shared<RecordingChannel>();
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "printf 'ok\\n\\377\\n'; i=0; while [ $i -lt 2000 ]; do echo line $i; i=$((i+1)); done"};
  command.stdin_mode = Stdio::Null;
  command.stdout_mode = Stdio::Pipe;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child);
  auto forwarder = start_line_forwarder(child->take_stdout(), channel);
  ASSERT_TRUE(forwarder);
  auto status = child->wait();
  forwarder->join();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << "exited " << status->exited << " code " << status->code;
  EXPECT_EQ(channel->strings(), std::vector<std::string>{"ok"});
}

}  // namespace

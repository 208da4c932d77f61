#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "surface/page_bridge.hpp"

namespace kelvara_vort::surface {
namespace {

TEST(PageCall, OnlyTheArrayThePageApiSendsIsACall) {
  auto call = parse_page_call(R"([7,"claude_run",{"prompt":"x","onEvent":{"__channel":2}}])");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "claude_run");
  EXPECT_EQ(call->args["onEvent"]["__channel"], 2);
  // Arguments that are not an object still make a call; decoding rejects them.
  EXPECT_TRUE(parse_page_call(R"([1,"claude_status","raw"])"));
  // Nesting deep enough to exhaust a thread's stack is not a call.
  EXPECT_FALSE(parse_page_call("[1,\"x\"," + std::string(100000, '[') + std::string(100000, ']') + "]"));
  for (const char* text : {"", "null", "{}", "[1,\"x\"]", "[1,2,{}]", "[1,\"x\",{},4]", "[1,\"x\",{}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_page_call(text));
  }
}

TEST(PageAnswer, KeepsTheAnswerTextAsWritten) {
  // Key order and number spelling of the native side survive.
  EXPECT_EQ(page_answer_text(3, claude::Answer::resolve(R"({"b":1,"a":2.50})")),
            R"({"id":3,"ok":true,"value":{"b":1,"a":2.50}})");
  EXPECT_EQ(page_answer_text(nullptr, claude::Answer::reject("Claude není nainstalován.")),
            R"({"id":null,"ok":false,"value":"Claude není nainstalován."})");
}

TEST(ChannelOutbox, WakesOncePerDrainAndBatchesPerWindowAndDocument) {
  int wakes = 0;
  ChannelOutbox outbox([&] { ++wakes; });
  outbox.push({1, "doc-a", 1, R"("first")"});
  outbox.push({2, "doc-b", 1, R"({"x":1})"});
  outbox.push({1, "doc-a", 2, "null"});
  outbox.push({1, "old", 1, R"("late")"});
  EXPECT_EQ(wakes, 1);

  auto deliveries = outbox.drain();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].window, 1u);
  EXPECT_EQ(deliveries[0].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("doc-a","[[1,\"first\"],[2,null]]");)");
  EXPECT_EQ(deliveries[1].window, 2u);
  EXPECT_EQ(deliveries[1].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("doc-b","[[1,{\"x\":1}]]");)");
  EXPECT_EQ(deliveries[2].window, 1u);
  EXPECT_NE(deliveries[2].script.find(R"("old")"), std::string::npos);

  EXPECT_TRUE(outbox.drain().empty());
  outbox.push({1, "doc-a", 1, "1"});
  EXPECT_EQ(wakes, 2);
}

TEST(ChannelOutbox, MessagesFromManyThreadsKeepEachSendersOrder) {
  std::atomic<int> wakes{0};
  ChannelOutbox outbox([&] { ++wakes; });
  constexpr int kThreads = 4, kMessages = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&outbox, t] {
      for (int i = 0; i < kMessages; ++i) {
        outbox.push({1, "d", static_cast<std::uint32_t>(t), std::to_string(i)});
      }
    });
  }
  // Drain while they send, the way the main loop would.
  std::vector<std::string> scripts;
  for (int i = 0; i < 50; ++i) {
    for (auto& d : outbox.drain()) scripts.push_back(d.script);
  }
  for (auto& s : senders) s.join();
  for (auto& d : outbox.drain()) scripts.push_back(d.script);

  std::vector<int> next(kThreads, 0);
  for (const auto& script : scripts) {
    auto start = script.find("\"[[");
    auto end = script.rfind("]]\"");
    auto batch = nlohmann::json::parse(script.substr(start + 1, end + 2 - start - 1));
    for (const auto& message : batch) {
      int sender = message[0].get<int>();
      EXPECT_EQ(message[1].get<int>(), next[static_cast<std::size_t>(sender)]++);
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kMessages);
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace kelvara_vort::surface

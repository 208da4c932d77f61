/*
 * Checks both directions of the exchange between a page and the native side. Text from a page is
 * parsed into a call that has an id, a command and either readable arguments or a refusal text;
 * answers and channel messages go the other way, through an outbox that drain() turns into
 * scripts. The outbox is the shared state: it holds what was queued since the last drain and
 * raises its wake callback when a new drain is needed. Order within one window and document is
 * what most of its tests protect, since answers and messages travel in the same batch.
 */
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
  // A channel travels inside the arguments as an object with its number under __channel, so nested
  // objects have to come through parsing intact.
  EXPECT_EQ(call->args["onEvent"]["__channel"], 2);
  // Arguments that are not an object still make a call; decoding rejects them.
  EXPECT_TRUE(parse_page_call(R"([1,"claude_status","raw"])"));
  // Nesting deep enough to exhaust a thread's stack is never built; the call
  // is still answered, with a refusal.
  auto deep = parse_page_call("[1,\"x\"," + std::string(100000, '[') + std::string(100000, ']') + "]");
  ASSERT_TRUE(deep);
  // The brackets are the arguments themselves, not the value of a key, so the text says "invalid
  // arguments" and names no key.
  EXPECT_EQ(deep->args_refusal, "Command x: invalid arguments: nested deeper than 512 arrays and objects");
  // Near misses of the three-element array: too few elements, a number as the command, a fourth
  // element, a missing closing bracket. They give an empty result, not a refusal.
  for (const char* text : {"", "null", "{}", "[1,\"x\"]", "[1,2,{}]", "[1,\"x\",{},4]", "[1,\"x\",{}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_page_call(text));
  }
}

// JSON that the reader refuses still names its call: the page waits for that
// id, and the text says which argument could not be read.
TEST(PageCall, UnreadableArgumentsAreRefusedUnderTheCallsId) {
  // 600 levels is over the limit of 512, and the brackets balance, so depth is the one reason to
  // refuse these texts.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string text;
    std::string refusal;
  } cases[] = {
      {R"([3,"claude_run",{"prompt":"half \ud83d","token":"t"}])",
       R"(Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \ud83d)"},
      {R"([4,"claude_run",{"token":"t","prompt":"x\uDC00y"}])",
       R"(Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \uDC00)"},
      {R"([5,"claude_status",{"x":)" + deep + "}]",
       "Command claude_status: invalid value for key x: nested deeper than 512 arrays and objects"},
      {R"([6,"claude_status",)" + deep + "]",
       "Command claude_status: invalid arguments: nested deeper than 512 arrays and objects"},
      {R"([7,"claude_cancel",{"runId":1e999}])",
       "Command claude_cancel: invalid value for key runId: number overflow parsing '1e999'"},
      {R"([8,"claude_run",{"\ud800":1}])",
       R"(Command claude_run: invalid arguments: a string holds an unpaired surrogate \ud800)"},
  };
  for (const auto& c : cases) {
    // The nested texts run to more than 1200 characters, so the trace shows just the start, which
    // holds the id and the command.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto call = parse_page_call(c.text);
    ASSERT_TRUE(call);
    // The expected id is cut from the text between the opening bracket and the first comma: in
    // [3,"claude_run",... the comma is at index 2, so one character, 3, is parsed. Ids in the
    // table must therefore contain no comma.
    EXPECT_EQ(call->id, nlohmann::json::parse(c.text.substr(1, c.text.find(',') - 1)));
    EXPECT_EQ(call->args_refusal, c.refusal);
  }
  // A pair is one character, not a refusal.
  auto pair = parse_page_call(R"([9,"claude_run",{"prompt":"\ud83d\ude00"}])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->args_refusal, "");
  // d83d and de00 combine to 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, which is these four bytes
  // in UTF-8.
  EXPECT_EQ(pair->args["prompt"], "\xF0\x9F\x98\x80");
  // Without a readable id or command there is nobody to answer.
  for (const char* text : {R"(["\ud800","claude_run",{}])", R"([1,"claude_\udfff",{}])", R"([1,"x",{"a":tru}])"}) {
    SCOPED_TRACE(text);
    // The third text has a readable id and command, but tru is not JSON at all, so it makes no
    // call, unlike 1e999 above, which is well formed and merely too large.
    EXPECT_FALSE(parse_page_call(text));
  }
}

TEST(PageAnswer, KeepsTheAnswerTextAsWritten) {
  // Key order and number spelling of the native side survive.
  EXPECT_EQ(page_answer_text(3, claude::Answer::resolve(R"({"b":1,"a":2.50})")),
            R"({"id":3,"ok":true,"value":{"b":1,"a":2.50}})");
  // A rejection is plain text and must be quoted as a JSON string, whereas the resolved value
  // above is JSON already and goes in unchanged.
  EXPECT_EQ(page_answer_text(nullptr, claude::Answer::reject("Claude není nainstalován.")),
            R"({"id":null,"ok":false,"value":"Claude není nainstalován."})");
}

TEST(PageOutbox, WakesOncePerDrainAndBatchesPerWindowAndDocument) {
  int wakes = 0;
  PageOutbox outbox([&] { ++wakes; });
  outbox.message({1, "doc-a"}, 1, R"("first")");
  outbox.message({2, "doc-b"}, 1, R"({"x":1})");
  outbox.message({1, "doc-a"}, 2, "null");
  outbox.message({1, "old"}, 1, R"("late")");
  // The first message asks for a drain; the three after it are covered by the same wake.
  EXPECT_EQ(wakes, 1);

  auto deliveries = outbox.drain();
  // Deliveries follow the first message of each window and document pair: the second doc-a message
  // joins the first delivery although doc-b came between, and "old" stays apart although it shares
  // window 1.
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].window, 1u);
  // The batch is encoded twice, as JSON and then as a string literal, hence the escaped quotes.
  // The && makes the script do nothing in a document that has no __vortDeliver.
  EXPECT_EQ(deliveries[0].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("doc-a","[[1,\"first\"],[2,null]]");)");
  EXPECT_EQ(deliveries[1].window, 2u);
  EXPECT_EQ(deliveries[1].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("doc-b","[[1,{\"x\":1}]]");)");
  EXPECT_EQ(deliveries[2].window, 1u);
  EXPECT_NE(deliveries[2].script.find(R"("old")"), std::string::npos);

  EXPECT_TRUE(outbox.drain().empty());
  outbox.message({1, "doc-a"}, 1, "1");
  // Draining rearms the wake, so the next message raises it again; otherwise that message would
  // stay in the queue unnoticed.
  EXPECT_EQ(wakes, 2);
}

TEST(PageOutbox, AnAnswerTravelsBehindTheMessagesSentBeforeIt) {
  PageOutbox outbox([] {});
  outbox.message({1, "d"}, 4, R"("line 1")");
  outbox.answer({1, "d"}, page_answer_text(7, claude::Answer::null()));
  outbox.message({1, "d"}, 4, R"("line 2")");
  outbox.answer({1, "other"}, page_answer_text(8, claude::Answer::null()));
  auto deliveries = outbox.drain();
  ASSERT_EQ(deliveries.size(), 2u);
  // Messages are [channel, value] pairs and answers are objects, so both fit in one array and keep
  // the order in which they were queued.
  EXPECT_EQ(deliveries[0].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("d","[[4,\"line 1\"],{\"id\":7,\"ok\":true,\"value\":null},[4,\"line 2\"]]");)");
  EXPECT_NE(deliveries[1].script.find(R"({\"id\":8,)"), std::string::npos);
}

TEST(PageOutbox, AChannelsEndTravelsBehindItsMessages) {
  PageOutbox outbox([] {});
  outbox.opened({1, "d"}, 5);
  outbox.message({1, "d"}, 5, R"("a")");
  outbox.answer({1, "d"}, page_answer_text(2, claude::Answer::null()));
  outbox.message({1, "d"}, 5, R"("b")");
  outbox.ended({1, "d"}, 5);
  auto deliveries = outbox.drain();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_NE(deliveries[0].script.find(
                R"("[{\"open\":5},[5,\"a\"],{\"id\":2,\"ok\":true,\"value\":null},[5,\"b\"],{\"end\":5}]")"),
            std::string::npos)
      << deliveries[0].script;
}

TEST(PageOutbox, MessagesFromManyThreadsKeepEachSendersOrder) {
  std::atomic<int> wakes{0};
  PageOutbox outbox([&] { ++wakes; });
  constexpr int kThreads = 4, kMessages = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&outbox, t] {
      for (int i = 0; i < kMessages; ++i) {
        // Each sender uses its own channel number and counts up from 0, so every value tells its
        // place in that sender's order.
        outbox.message({1, "d"}, static_cast<std::uint32_t>(t), std::to_string(i));
      }
    });
  }
  // Drain while they send, the way the main loop would.
  std::vector<std::string> scripts;
  for (int i = 0; i < 50; ++i) {
    for (auto& d : outbox.drain()) scripts.push_back(d.script);
  }
  // The last drain has to follow the joins, or messages queued after it would be missing from the
  // totals.
  for (auto& s : senders) s.join();
  for (auto& d : outbox.drain()) scripts.push_back(d.script);

  std::vector<int> next(kThreads, 0);
  for (const auto& script : scripts) {
    // Cuts out the array between the quotes. The values are bare numbers, as in [[0,0],[1,0]], so
    // there are no escapes to undo before parsing.
    auto start = script.find("\"[[");
    auto end = script.rfind("]]\"");
    auto batch = nlohmann::json::parse(script.substr(start + 1, end + 2 - start - 1));
    for (const auto& message : batch) {
      int sender = message[0].get<int>();
      // next holds the value expected from each sender, so a lost, repeated or swapped message
      // breaks the comparison.
      EXPECT_EQ(message[1].get<int>(), next[static_cast<std::size_t>(sender)]++);
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kMessages);
  // How many wakes occur depends on how sends and drains interleave, so just the lower bound is
  // certain.
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace kelvara_vort::surface

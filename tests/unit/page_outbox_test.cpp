/*
 * Checks how answers and channel entries queued for a page become scripts, and how the lifetime of
 * a channel shows up in that queue. Senders name a window and a document, the outbox gathers
 * entries under that address, and drain() hands back one script for each address and leaves the
 * queue empty. A PageChannel writes to the same outbox, so its opening, messages and end take
 * their places among the answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "page/page_outbox.hpp"

namespace kelvara_vort::page {
namespace {

TEST(PageAnswer, KeepsTheAnswerTextAsWritten) {
  // Key order and number spelling of the native side survive.
  EXPECT_EQ(page_answer_text(3, claude::Answer::resolve(R"({"b":1,"a":2.50})")),
            R"({"id":3,"ok":true,"value":{"b":1,"a":2.50}})");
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
  // Wakes are not counted per message: until a drain happens, the one already raised covers
  // whatever else is queued, for any window.
  EXPECT_EQ(wakes, 1);

  auto deliveries = outbox.drain();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].window, 1u);
  // Channels 1 and 2 share this batch because grouping goes by window and document, not by
  // channel. The value null is passed as JSON text and arrives as null, not as a string.
  EXPECT_EQ(deliveries[0].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("doc-a","[[1,\"first\"],[2,null]]");)");
  EXPECT_EQ(deliveries[1].window, 2u);
  EXPECT_EQ(deliveries[1].script,
            R"(globalThis.__vortDeliver && globalThis.__vortDeliver("doc-b","[[1,{\"x\":1}]]");)");
  EXPECT_EQ(deliveries[2].window, 1u);
  EXPECT_NE(deliveries[2].script.find(R"("old")"), std::string::npos);

  EXPECT_TRUE(outbox.drain().empty());
  outbox.message({1, "doc-a"}, 1, "1");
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
  // The answer sits between the two lines as queued. If answers had a queue of their own, a page
  // could see a call settle before output that was sent earlier.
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
  // The open and end entries are objects with the channel number, which sets them apart from the
  // [5, value] messages between them.
  EXPECT_NE(deliveries[0].script.find(
                R"("[{\"open\":5},[5,\"a\"],{\"id\":2,\"ok\":true,\"value\":null},[5,\"b\"],{\"end\":5}]")"),
            std::string::npos)
      << deliveries[0].script;
}

TEST(PageChannel, OpensWhenMadeAndEndsWhenItsLastHolderLetsGo) {
  PageOutbox outbox([] {});
  // Making the channel already queues its open entry. The outbox is declared before the handles
  // and so outlives them, which matters because the last release still writes to it.
  claude::ChannelHandle channel = std::make_shared<PageChannel>(outbox, PageOutbox::Address{1, "d"}, 3);
  claude::ChannelHandle holder = channel;
  channel->send_string("a");
  // One of two holders lets go. No end may be queued here, since the other still sends "b".
  channel.reset();
  holder->send_string("b");
  // The last holder goes, and this release queues the end entry behind "b".
  holder.reset();
  auto deliveries = outbox.drain();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_NE(deliveries[0].script.find(R"("[{\"open\":3},[3,\"a\"],[3,\"b\"],{\"end\":3}]")"), std::string::npos)
      << deliveries[0].script;
}

TEST(PageOutbox, MessagesFromManyThreadsKeepEachSendersOrder) {
  // Atomic because the callback is raised while messages are being queued, here from several
  // threads.
  std::atomic<int> wakes{0};
  PageOutbox outbox([&] { ++wakes; });
  constexpr int kThreads = 4, kMessages = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&outbox, t] {
      for (int i = 0; i < kMessages; ++i) {
        outbox.message({1, "d"}, static_cast<std::uint32_t>(t), std::to_string(i));
      }
    });
  }
  // Drain while they send, the way the main loop would.
  std::vector<std::string> scripts;
  // These drains race with the senders and may find nothing; the drain after the joins collects
  // the rest.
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
  // The order check alone would pass if a sender's last messages were lost; the totals rule that
  // out.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kMessages);
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace kelvara_vort::page

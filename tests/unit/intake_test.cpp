// The one way in for every call: reading the page API's requests, and what
// the intake tells a front end, recorded by a stand-in front end.
#include "intake/intake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kelvara_vort/settings.hpp"
#include "support/sanitizers.hpp"

namespace kelvara_vort::intake {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string refusal_of(const Request& request) {
  return request.args_unreadable ? request.args_unreadable->refusal(request.command) : "";
}

const Request* request_of(const base::Result<Request, NotACall>& call) { return call ? &*call : nullptr; }

TEST(PageCall, OnlyTheArrayThePageApiSendsIsACall) {
  auto read = read_page_call(R"([7,"claude_run",{"prompt":"x","onEvent":{"__channel":2}}])");
  const Request* call = request_of(read);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "claude_run");
  EXPECT_EQ(call->args.value["onEvent"]["__channel"], 2);
  // Arguments that are not an object still make a call; decoding rejects them.
  EXPECT_TRUE(request_of(read_page_call(R"([1,"claude_status","raw"])")));
  // Nesting deep enough to exhaust a thread's stack is never built; the call
  // is still answered, with a refusal.
  auto deep = read_page_call("[1,\"x\"," + std::string(100000, '[') + std::string(100000, ']') + "]");
  ASSERT_TRUE(request_of(deep));
  EXPECT_EQ(refusal_of(*request_of(deep)), "Command x: invalid arguments: nested deeper than 512 arrays and objects");
  // Not a call; its id, where one can be read, is what the page waits for.
  struct Case {
    std::string text;
    json id;
  } not_calls[] = {
      {"", nullptr},          {"null", nullptr},         {"{}", nullptr},
      {"[1,\"x\",{}", nullptr}, {"[]", nullptr},           {R"(["\ud800","claude_run",{}])", nullptr},
      {"[1,\"x\"]", 1},        {"[2,3,{}]", 2},           {"[3,\"x\",{},4]", 3},
      {R"([4,[)" + std::string(600, '[') + std::string(601, ']') + ",{}]", 4},
  };
  for (const auto& c : not_calls) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto read_back = read_page_call(c.text);
    ASSERT_FALSE(read_back);
    EXPECT_EQ(read_back.failure().id, c.id);
  }
}

// A name the reader refuses is still the name of a request: it is refused as
// a name that is no command, under its id, and shown as the page wrote it.
TEST(PageCall, ANameTheReaderRefusesIsReadWithReplacementCharacters) {
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {R"([1,"claude_status\ud83d",{}])", "claude_status\xEF\xBF\xBD"},
      {R"([2,"\udc00",{}])", "\xEF\xBF\xBD"},
      {R"([3,"\ude00\ud83d\ude00\ud83d",{"prompt":"\ud800"}])", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {R"([4,"a\n\u00e9\"\ud800\\b",{}])", "a\n\xC3\xA9\"\xEF\xBF\xBD\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_page_call(c.text);
    const Request* call = request_of(read);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, c.name);
  }
}

// JSON that the reader refuses still names its call: the page waits for that
// id, and the text says which argument could not be read.
TEST(PageCall, UnreadableArgumentsAreRefusedUnderTheCallsId) {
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
    SCOPED_TRACE(c.text.substr(0, 60));
    auto read = read_page_call(c.text);
    const Request* call = request_of(read);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, nlohmann::json::parse(c.text.substr(1, c.text.find(',') - 1)));
    EXPECT_EQ(refusal_of(*call), c.refusal);
  }
  // A byte-order mark before the text: read whole or member by member, the
  // same rule (the reader's: only as the very first bytes).
  const std::string mark = "\xEF\xBB\xBF";
  auto whole = read_page_call(mark + R"([10,"claude_status",{}])");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->id, 10);
  auto in_part = read_page_call(mark + R"( [11,"claude_run",{"prompt":"\ud800"}])");
  ASSERT_TRUE(in_part);
  EXPECT_EQ(in_part->id, 11);
  EXPECT_EQ(refusal_of(*in_part), R"(Command claude_run: invalid value for key prompt: a string holds an unpaired surrogate \ud800)");
  for (const std::string& misplaced : {" " + mark + "[12,\"claude_status\",{}]", mark + mark + "[13,\"claude_status\",{}]",
                                       " " + mark + R"([14,"claude_run",{"prompt":"\ud800"}])"}) {
    auto read_back = read_page_call(misplaced);
    ASSERT_FALSE(read_back);
    EXPECT_EQ(read_back.failure().id, nullptr);
  }
  // A pair is one character, not a refusal.
  auto read = read_page_call(R"([9,"claude_run",{"prompt":"\ud83d\ude00"}])");
  const Request* pair = request_of(read);
  ASSERT_TRUE(pair);
  EXPECT_EQ(refusal_of(*pair), "");
  EXPECT_EQ(pair->args.value["prompt"], "\xF0\x9F\x98\x80");
}

// Any page can post any text, and the window reads it on its main thread
// before the access check: its cost grows with its size, also when it is
// full of names given twice, and its answer is what it always was.
TEST(PageCall, ReadingCostsTimeInProportionToTheCallsSize) {
  using Clock = std::chrono::steady_clock;
  // Generous: the landed reading took about 30 s for each (release build).
  constexpr auto kBound = 5s * vort_test::kSanitizerSlowdown;
  auto repeat = [](std::string_view piece, int times) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };

  // 1.4 MB, a top level of 100,000 members that each repeat a name.
  const std::string members = "[1,\"claude_status\",{}" + repeat(R"(,{"a":1,"a":2})", 100'000) + "]";
  auto started = Clock::now();
  auto not_a_call = read_page_call(members);
  EXPECT_LT(Clock::now() - started, kBound);
  ASSERT_FALSE(not_a_call);
  EXPECT_EQ(not_a_call.failure().id, 1);

  // 100,000 attachments that each repeat a name: accepted, but for the one
  // that repeats "name".
  for (const bool last_repeats_name : {false, true}) {
    SCOPED_TRACE(last_repeats_name ? "the last repeats name" : "none repeats name or data");
    const std::string last = last_repeats_name ? R"({"name":"a","data":"","name":"b"})" : R"({"name":"a","data":""})";
    const std::string text = R"([2,"claude_run",{"prompt":"p","token":"t","files":[)" +
                             repeat(R"({"name":"a","data":"","x":1,"x":2},)", 99'999) + last +
                             R"(],"onEvent":{"__channel":1}}])";
    started = Clock::now();
    auto call = read_page_call(text);
    ASSERT_TRUE(call);
    ArgDecoder decoder("claude_run", call->args);
    ChannelRef on_event;
    auto request = decode_run_request(decoder, on_event);
    EXPECT_LT(Clock::now() - started, kBound);
    if (last_repeats_name) {
      EXPECT_FALSE(request);
      EXPECT_EQ(decoder.error(),
                R"(Command claude_run: invalid value for key files: expected a list of files, each {"name": string, "data": string} or [name, data], or null)");
    } else {
      ASSERT_TRUE(request);
      EXPECT_EQ(request->files->size(), 100'000u);
    }
  }
}

// The names given twice, found where they were given, nowhere else, also
// when an object is given twice under one name.
TEST(PageCall, NamesGivenTwiceAreFoundWhereTheyWereGiven) {
  auto call = read_page_call(
      R"([1,"c",{"a":{"x":1,"x":2,"y":{"z":1,"z":2,"z":3}},"a":{"w":1,"w":2},"b":[{},{"v":1,"v":2}],"t":1,"t":2}])");
  ASSERT_TRUE(call);
  using Path = std::vector<std::string>;
  struct Case {
    Path path;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {"a", "t"}},  {{"a"}, {"x", "w"}}, {{"a", "y"}, {"z"}}, {{"b", "1"}, {"v"}},
      {{"b", "0"}, {}},  {{"b"}, {}},         {{"c"}, {}},         {{"a", "y", "z"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(call->args.repeated_in(c.path), c.names);
  }
  // The reader's value keeps the last of each.
  EXPECT_EQ(call->args.value, json::parse(R"({"a":{"w":2},"b":[{},{"v":2}],"t":2})"));
}

// A front end that writes down, in order, what the intake tells it.
class FrontEnd {
 public:
  class Channel final : public claude::EventChannel {
   public:
    Channel(FrontEnd& front_end, std::uint32_t number) : front_end_(front_end), number_(number) {}
    ~Channel() override { front_end_.note("released " + std::to_string(number_)); }
    void send(std::string) override {}

   private:
    FrontEnd& front_end_;
    std::uint32_t number_;
  };

  // `channels`: whether it has the channels the page names.
  Replies replies(bool channels = true) {
    Replies r;
    r.refuse = [this](const json& id, const claude::Answer& answer) { note("refuse " + id.dump() + " " + answer.json); };
    r.taken = [this] { note("taken"); };
    r.open_channel = [this, channels](std::uint32_t number) -> claude::ChannelHandle {
      note("open " + std::to_string(number));
      return channels ? std::make_shared<Channel>(*this, number) : nullptr;
    };
    r.answer = [this](const json& id, claude::Answer answer) {
      note("answer " + id.dump() + (answer.ok ? " ok " : " error ") + answer.json);
    };
    return r;
  }

  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // What it was told, once something starting with "answer" or "refuse" is
  // among it (a command's own thread may answer later).
  std::vector<std::string> settled() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [this] {
      for (const auto& event : events_) {
        if (event.starts_with("answer") || event.starts_with("refuse")) return true;
      }
      return false;
    });
    return events_;
  }
  std::vector<std::string> so_far() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

const Page kDashboard{false, "https://vort.kelvara.cz/dashboard"};
const Page kPayment{false, "https://checkout.stripe.com/pay"};
const Caller kFromDashboard{kDashboard, kDashboard, "main"};

// Never destroyed, as in the programs: command threads may outlive a test.
Intake& intake() {
  static Intake* intake = new Intake(*new claude::Claude(), settings::deployment());
  return *intake;
}

TEST(Intake, RefusesBeforeTakingWhatIsNoCallOrNotAllowed) {
  struct Case {
    const char* what;
    Caller caller;
    std::string text;
    std::string told;
  } cases[] = {
      {"not a call", kFromDashboard, "[1,\"claude_cancel\"]", R"(refuse 1 "Invalid call")"},
      {"not JSON", kFromDashboard, "[1,\"claude_cancel\",{}", R"(refuse null "Invalid call")"},
      {"half an emoji after a command's name", kFromDashboard, R"([9,"claude_cancel\ud83d",{"runId":1}])",
       "refuse 9 \"Command claude_cancel\xEF\xBF\xBD not allowed by ACL\""},
      {"a lone low surrogate", kFromDashboard, R"([10,"\udc00",{}])", "refuse 10 \"Command \xEF\xBF\xBD not allowed by ACL\""},
      {"U+0000 in the name", kFromDashboard, R"([11,"claude_status\u0000",{}])",
       R"(refuse 11 "Command claude_status\u0000 not allowed by ACL")"},
      {"a 1 MiB name", kFromDashboard, "[12,\"" + std::string(1 << 20, 'n') + "\",{}]",
       "refuse 12 \"Command " + std::string(1 << 20, 'n') + " not allowed by ACL\""},
      {"not a command", kFromDashboard, R"([2,"claude_nothing",{}])", R"(refuse 2 "Command claude_nothing not allowed by ACL")"},
      {"letter case counts", kFromDashboard, R"([3,"Claude_Cancel",{}])", R"(refuse 3 "Command Claude_Cancel not allowed by ACL")"},
      {"a payment page", {kPayment, kPayment, "main"}, R"([4,"claude_cancel",{"runId":1}])",
       R"(refuse 4 "Command claude_cancel not allowed by ACL")"},
      {"the view moved on to a payment page", {kDashboard, kPayment, "main"}, R"([5,"claude_run",{"onEvent":{"__channel":1}}])",
       R"(refuse 5 "Command claude_run not allowed by ACL")"},
      {"a document left behind", {kPayment, kDashboard, "main"}, R"([6,"claude_status",{}])",
       R"(refuse 6 "Command claude_status not allowed by ACL")"},
      {"another window", {kDashboard, kDashboard, "popup"}, R"([7,"claude_cancel",{"runId":1}])",
       R"(refuse 7 "Command claude_cancel not allowed by ACL")"},
      // Not allowed wins over arguments that cannot be read.
      {"unreadable and not allowed", {kPayment, kPayment, "main"}, R"([8,"claude_run",{"prompt":"\ud83d"}])",
       R"(refuse 8 "Command claude_run not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrontEnd front_end;
    intake().take_page_call(c.caller, c.text, front_end.replies());
    EXPECT_EQ(front_end.so_far(), std::vector<std::string>{c.told});
  }
}

TEST(Intake, ATakenCallIsAnsweredOnceAndOpensChannelsOnlyWhenItsArgumentsAreGood) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> told;
    bool channels = true;
  } cases[] = {
      // Answered on the caller's thread: before take_page_call returns.
      {"answered at once", R"([1,"claude_cancel",{"runId":4294967295}])", {"taken", "answer 1 ok null"}},
      {"a bad argument", R"([2,"claude_cancel",{"runId":-1}])",
       {"taken", R"(answer 2 error "Command claude_cancel: invalid value for key runId: expected an integer from 0 to 4294967295")"}},
      {"unreadable arguments", R"([3,"claude_cancel",{"runId":1e999}])",
       {"taken", R"(answer 3 error "Command claude_cancel: invalid value for key runId: number overflow parsing '1e999'")"}},
      // On a thread of its own. A bad argument before the channel: none opened.
      {"refused before its channel", R"([4,"claude_run",{"prompt":"p","token":"t","web":1,"onEvent":{"__channel":9}}])",
       {"taken", R"(answer 4 error "Command claude_run: invalid value for key web: expected true, false or null")"}},
      // The channel is opened, and let go of before the answer.
      {"refused by the run's checks",
       R"([5,"claude_run",{"prompt":" ","token":"abcdefghij0123456789","onEvent":{"__channel":9}}])",
       {"taken", "open 9", "released 9", R"(answer 5 error "Zadání je prázdné nebo moc dlouhé.")"}},
      {"a channel the front end does not have", R"([6,"claude_install",{"onLine":{"__channel":8}}])",
       {"taken", "open 8",
        R"(answer 6 error "Command claude_install: invalid value for key onLine: expected a channel of this page")"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrontEnd front_end;
    intake().take_page_call(kFromDashboard, c.text, front_end.replies(c.channels));
    EXPECT_EQ(front_end.settled(), c.told);
  }
}

}  // namespace
}  // namespace kelvara_vort::intake

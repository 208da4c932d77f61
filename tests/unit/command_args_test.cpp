#include <gtest/gtest.h>

#include "bridge/protocol.hpp"
#include "intake/call_json.hpp"
#include "intake/command_args.hpp"

namespace kelvara_vort::intake {
namespace {

using bridge::bridge_answer_line;
using bridge::bridge_channel_line;

constexpr std::string_view kDashboard = "https://vort.kelvara.cz/dashboard";
auto parse_bridge_request(std::string_view line) { return bridge::parse_bridge_request(line, kDashboard); }

using nlohmann::json;

class NullChannel final : public claude::EventChannel {
 public:
  void send(std::string) override {}
};

OpenChannel any_channel() {
  return [](std::uint32_t) { return std::make_shared<NullChannel>(); };
}

// Decodes claude_run arguments given as JSON text and opens the channel;
// returns the error text or "".
std::string run_error(const std::string& args_text) {
  auto args = parse_call_json(args_text);
  EXPECT_TRUE(args) << args_text;
  ArgDecoder decoder("claude_run", *args);
  ChannelRef on_event;
  auto request = decode_run_request(decoder, on_event);
  return request && decoder.open(on_event, any_channel(), request->on_event) ? "" : decoder.error();
}

const std::string kChan = R"("onEvent":{"__channel":3})";

TEST(RunArguments, DecodedInTableOrderFirstFailureWins) {
  struct Case {
    std::string args;
    std::string error;  // "" = accepted
  } cases[] = {
      {"{}", "Command claude_run: missing required key prompt"},
      {"[]", "Command claude_run: missing required key prompt"},
      {"\"text\"", "Command claude_run: missing required key prompt"},
      {R"({"prompt":null,"token":"t"})", "Command claude_run: missing required key prompt"},
      {R"({"prompt":"p"})", "Command claude_run: missing required key token"},
      {R"({"prompt":1,"token":"t",)" + kChan + "}",
       "Command claude_run: invalid value for key prompt: expected a string"},
      {R"({"prompt":"p","token":"t","files":"x",)" + kChan + "}",
       "Command claude_run: invalid value for key files: expected a list of files, each {\"name\": "
       "string, \"data\": string} or [name, data], or null"},
      {R"({"prompt":"p","token":"t","web":"true",)" + kChan + "}",
       "Command claude_run: invalid value for key web: expected true, false or null"},
      {R"({"prompt":"p","token":"t","model":5,)" + kChan + "}",
       "Command claude_run: invalid value for key model: expected a string or null"},
      // A bad web wins over a missing channel: table order.
      {R"({"prompt":"p","token":"t","web":1})",
       "Command claude_run: invalid value for key web: expected true, false or null"},
      {R"({"prompt":"p","token":"t"})", "Command claude_run: missing required key onEvent"},
      {R"({"prompt":"p","token":"t","resume":null,"files":null,"system":null,"web":null,"model":null,"effort":null,)" +
           kChan + "}",
       ""},
      {R"({"prompt":"p","token":"t","extra":{"x":1},)" + kChan + "}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run_error(c.args), c.error);
  }
}

TEST(RunArguments, RunFileForms) {
  struct Case {
    const char* files;
    bool accepted;
  } cases[] = {
      {R"([])", true},
      {R"([{"name":"a.pdf","data":"QQ=="}])", true},
      {R"([["a.pdf","QQ=="]])", true},
      {R"([{"name":"a.pdf","data":"QQ==","size":3}])", true},
      {R"([{"name":"a.pdf","data":"QQ==","size":1,"size":2}])", true},
      {R"([{"name":"a.pdf"}])", false},
      {R"([{"name":"a.pdf","data":"QQ==","name":"b.pdf"}])", false},
      {R"([{"name":"a.pdf","data":"QQ==","data":"QQ=="}])", false},
      {R"([{"name":"a.pdf","data":null}])", false},
      {R"([["a.pdf"]])", false},
      {R"([["a.pdf","QQ==","x"]])", false},
      {R"([["a.pdf",1]])", false},
      {R"(["a.pdf"])", false},
      {R"({"name":"a.pdf","data":"QQ=="})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    std::string args = std::string(R"({"prompt":"p","token":"t","files":)") + c.files + "," + kChan + "}";
    EXPECT_EQ(run_error(args).empty(), c.accepted) << run_error(args);
  }

  auto args = parse_call_json(R"({"prompt":"p","token":"t","files":[["n1","d1"],{"data":"d2","name":"n2"}],)" +
                              kChan + "}");
  ArgDecoder decoder("claude_run", *args);
  ChannelRef on_event;
  auto request = decode_run_request(decoder, on_event);
  ASSERT_TRUE(request);
  EXPECT_EQ(on_event.number, 3u);
  EXPECT_EQ(on_event.key, "onEvent");
  ASSERT_TRUE(request->files);
  ASSERT_EQ(request->files->size(), 2u);
  EXPECT_EQ((*request->files)[0].name, "n1");
  EXPECT_EQ((*request->files)[0].data, "d1");
  EXPECT_EQ((*request->files)[1].name, "n2");
  EXPECT_EQ((*request->files)[1].data, "d2");
}

TEST(RunIdAndChannel, OnlyUnsigned32BitIntegersAndExactReferences) {
  struct Case {
    const char* value;
    bool run_id_ok;
    bool channel_ok;  // as {"__channel": value}
  } cases[] = {
      {"0", true, true},
      {"7", true, true},
      {"4294967295", true, true},
      {"4294967296", false, false},
      {"-1", false, false},
      {"1.5", false, false},
      {"7.0", false, false},
      {"\"7\"", false, false},
      {"null", false, false},
      {"true", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ParsedJson args{json::parse(std::string(R"({"runId":)") + c.value + R"(,"onLine":{"__channel":)" + c.value + "}}"),
                    {}};
    ArgDecoder d1("claude_cancel", args);
    claude::RunId id = 0;
    EXPECT_EQ(d1.run_id("runId", id), c.run_id_ok) << d1.error();
    ArgDecoder d2("claude_install", args);
    ChannelRef channel;
    EXPECT_EQ(d2.channel("onLine", channel), c.channel_ok) << d2.error();
  }

  for (const char* bad : {R"({"onLine":3})", R"({"onLine":{}})", R"({"onLine":{"__channel":1,"x":2}})",
                          R"({"onLine":{"channel":1}})", R"({"onLine":[1]})", R"({"onLine":"__channel"})"}) {
    SCOPED_TRACE(bad);
    ParsedJson args{json::parse(bad), {}};
    ArgDecoder d("claude_install", args);
    ChannelRef channel;
    EXPECT_FALSE(d.channel("onLine", channel));
    EXPECT_EQ(d.error(),
              "Command claude_install: invalid value for key onLine: expected an event channel reference "
              "{\"__channel\": N}");
  }
  ParsedJson misspelt{json::parse(R"({"runid":7})"), {}};
  ArgDecoder missing("claude_cancel", misspelt);
  claude::RunId id = 0;
  EXPECT_FALSE(missing.run_id("runId", id));
  EXPECT_EQ(missing.error(), "Command claude_cancel: missing required key runId");

  // A reference the front end cannot open is refused once decoding is done.
  ParsedJson reference{json::parse(R"({"onLine":{"__channel":5}})"), {}};
  ArgDecoder opening("claude_install", reference);
  ChannelRef ref;
  ASSERT_TRUE(opening.channel("onLine", ref));
  claude::ChannelHandle channel;
  EXPECT_FALSE(opening.open(ref, [](std::uint32_t) { return claude::ChannelHandle(); }, channel));
  EXPECT_EQ(opening.error(), "Command claude_install: invalid value for key onLine: expected a channel of this page");
}

TEST(BridgeRequest, DefaultsAndRejections) {
  auto ok = *parse_bridge_request(R"({"cmd":"claude_status"})");
  EXPECT_TRUE(ok.request.id.is_null());
  EXPECT_EQ(ok.id_json, "null");
  EXPECT_EQ(ok.request.command, "claude_status");
  EXPECT_EQ(ok.request.args.value, json::object());
  for (const Page& page : {ok.caller.document, ok.caller.view}) {
    EXPECT_FALSE(page.local);
    EXPECT_EQ(page.url, "https://vort.kelvara.cz/dashboard");
  }
  EXPECT_EQ(ok.caller.window_label, "main");

  auto local = *parse_bridge_request(R"({"id":[1,"x"],"cmd":"c","args":5,"page":"local","window":"w"})");
  EXPECT_EQ(local.request.id, json::parse(R"([1,"x"])"));
  EXPECT_EQ(local.id_json, R"([1,"x"])");
  EXPECT_EQ(local.request.args.value, 5);
  EXPECT_TRUE(local.caller.document.local);
  EXPECT_TRUE(local.caller.view.local);
  EXPECT_EQ(local.caller.window_label, "w");

  struct Case {
    const char* line;
    const char* id_json;
    const char* text;
  } cases[] = {
      {"not json", "null", "Request line is not valid JSON"},
      {"{\"cmd\":\"a\"} trailing", "null", "Request line is not valid JSON"},
      {"[1,2]", "null", "Request must be a JSON object"},
      {R"({"id":4})", "4", "Request needs a string member cmd"},
      {R"({"id":"a","cmd":7})", R"("a")", "Request needs a string member cmd"},
      {R"({"id":5,"cmd":"x","page":1})", "5", "Request member page must be a string"},
      {R"({"id":6,"cmd":"x","window":false})", "6", "Request member window must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto error = parse_bridge_request(c.line).failure();
    EXPECT_EQ(error.id_json, c.id_json);
    EXPECT_EQ(error.text, c.text);
  }

  EXPECT_EQ(bridge_answer_line(R"({"b":1,"a":2})", true, R"({"z":1,"a":2})"),
            "{\"id\":{\"b\":1,\"a\":2},\"ok\":{\"z\":1,\"a\":2}}\n");
  EXPECT_EQ(bridge_answer_line("null", false, "\"Chyba\""), "{\"id\":null,\"error\":\"Chyba\"}\n");
  EXPECT_EQ(bridge_channel_line(9, "\"x\""), "{\"channel\":9,\"message\":\"x\"}\n");
}

}  // namespace
}  // namespace kelvara_vort::intake

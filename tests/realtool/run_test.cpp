// claude_run and claude_cancel against the genuine tool, offline: the tool
// reaches the model stand-in through ANTHROPIC_BASE_URL and the MCP stand-in
// through the endpoint compiled into the suite's bridge.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/realtool.hpp"

namespace vort_realtool {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "vort_tok-2f9c.ABCDEFGHIJ_0123456789";
constexpr std::uint32_t kChannel = 7;

// A run's messages, sorted by kind.
struct RunEvents {
  std::vector<json> raw;        // as the channel delivered them (JSON strings)
  std::vector<json> progress;   // decoded vort_progress objects
  std::vector<std::string> progress_raw;
  std::vector<std::string> texts;
  std::vector<json> forwarded;  // decoded where they are JSON
  std::vector<json> exits;

  std::string text() const {
    std::string all;
    for (const auto& t : texts) all += t;
    return all;
  }
  // Forwarded stream-JSON lines of one "type" (and "subtype" when given).
  std::vector<json> lines(const std::string& type, const std::string& subtype = {}) const {
    std::vector<json> found;
    for (const auto& line : forwarded) {
      if (line.is_object() && line.value("type", "") == type &&
          (subtype.empty() || line.value("subtype", "") == subtype)) {
        found.push_back(line);
      }
    }
    return found;
  }
  std::string dump() const {
    std::string all;
    for (const auto& m : raw) all += "\n  " + (m.is_string() ? m.get<std::string>() : m.dump()).substr(0, 300);
    return all;
  }
};

RunEvents sort_events(const std::vector<json>& raw) {
  RunEvents events;
  events.raw = raw;
  for (const auto& message : raw) {
    json event = vort_test::decode_event(message);
    std::string type = event.is_object() ? event.value("type", "") : "";
    if (type == "vort_progress") {
      events.progress.push_back(event);
      events.progress_raw.push_back(message.get<std::string>());
    } else if (type == "vort_text") {
      events.texts.push_back(event.value("text", ""));
    } else if (type == "vort_exit") {
      events.exits.push_back(event);
    } else {
      events.forwarded.push_back(event);
    }
  }
  return events;
}

// The text of the last user message of a model request: the task the tool
// read from its standard input (plus attachments), as it sent it on.
std::string first_user_text(const json& request) {
  const json& messages = request["body"]["messages"];
  for (const auto& message : messages) {
    if (message.value("role", "") != "user") continue;
    const json& content = message["content"];
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    for (const auto& block : content) {
      if (block.value("type", "") == "text") text += block.value("text", "");
    }
    return text;
  }
  return {};
}

std::string system_text(const json& request) {
  const json& system = request["body"]["system"];
  if (system.is_string()) return system.get<std::string>();
  std::string text;
  for (const auto& block : system) text += block.value("text", "") + "\n";
  return text;
}

// The concatenated text deltas of a scripted reply, as standins.py splits them.
json tool_input() {
  std::string html = "<section>";
  for (int i = 0; i < 120; ++i) {
    html += "<p>Odstavec " + std::to_string(i) + ": Kelvara VORT ukládá stránku zákazníka.</p>";
  }
  html += "</section>";
  return {{"title", "Úvod"}, {"html", html}};
}

class RealToolRun : public ::testing::Test {
 protected:
  // Starts the stand-ins with `script` and a bridge whose tool talks to them.
  // Callers wrap it in ASSERT_NO_FATAL_FAILURE: without the stand-ins there
  // is no bridge to talk to.
  void start(const json& script, bool with_api_key = true) {
    standins_ = std::make_unique<StandIns>(home_.path("standins"), script, kToken);
    ASSERT_TRUE(standins_->ok());
    auto env = with_api_key ? standins_->tool_env() : std::vector<std::pair<std::string, std::string>>{};
    bridge_ = home_.start_bridge(env);
  }

  // claude_run with `args` and the run channel; returns the run id.
  std::optional<std::uint32_t> run(json args) {
    args["onEvent"] = {{"__channel", kChannel}};
    json answer = bridge_->call("claude_run", args);
    if (!answer.contains("ok") || !answer["ok"].is_number_unsigned()) {
      ADD_FAILURE() << "claude_run did not resolve with a run id: " << answer.dump();
      return std::nullopt;
    }
    return answer["ok"].get<std::uint32_t>();
  }

  RunEvents wait_end() {
    auto messages = bridge_->wait_run_exit(kChannel, 120s);
    return messages ? sort_events(bridge_->channel(kChannel)) : RunEvents{};
  }

  // The run's single exit event is its last message, and the tool is gone.
  void expect_one_exit_last(const RunEvents& events) {
    ASSERT_EQ(events.exits.size(), 1u) << "a run ends with exactly one vort_exit:" << events.dump();
    json last = vort_test::decode_event(events.raw.back());
    EXPECT_EQ(last.value("type", ""), "vort_exit") << "vort_exit is not the last message:" << events.dump();
    EXPECT_TRUE(wait_until([&] { return home_.processes_left(bridge_->pid()).empty(); }, 20s))
        << "processes of the tool are still running after its run ended";
  }

  ToolHome home_;
  std::unique_ptr<StandIns> standins_;
  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(RealToolRun, StandardRunSavesThroughTheAgencyMcpServerWithTheCustomersToken) {
  json input = tool_input();
  const std::string reply_prefix = "Hotovo, stránka je uložená. ";
  ASSERT_NO_FATAL_FAILURE(start({{"turns",
                                  {{{"tool", "mcp__vort__save_page"}, {"input", input}, {"chunk", 64}, {"delay_ms", 12}},
                                   {{"echo_tool_result", reply_prefix}, {"pieces", 12}, {"delay_ms", 60}}}}}));
  const std::string prompt = "Ulož úvodní stránku.";
  ASSERT_TRUE(run({{"prompt", prompt}, {"token", kToken}}));
  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], 0) << "the run did not succeed:" << events.dump();

  // The MCP stand-in: reached, with the customer's token on every request,
  // and the tool call's input reassembled from its streamed pieces.
  auto mcp = standins_->mcp_requests();
  ASSERT_FALSE(mcp.empty()) << "the tool never reached the MCP server named in --mcp-config";
  std::vector<std::string> methods;
  for (const auto& request : mcp) {
    EXPECT_EQ(request["authorization"], std::string("Bearer ") + kToken)
        << "the tool no longer replaces ${VORT_TOKEN} in the MCP configuration's header with the environment "
           "variable; request: "
        << request.dump().substr(0, 300);
    if (request["body"].is_object()) methods.push_back(request["body"].value("method", ""));
  }
  auto call = std::find_if(mcp.begin(), mcp.end(), [](const json& r) {
    return r["body"].is_object() && r["body"].value("method", "") == "tools/call";
  });
  ASSERT_NE(call, mcp.end()) << "the model's call of mcp__vort__save_page never reached the MCP server; methods: "
                             << json(methods).dump();
  EXPECT_EQ((*call)["body"]["params"]["name"], "save_page");
  EXPECT_EQ((*call)["body"]["params"]["arguments"], input)
      << "the tool's input, streamed in input_json_delta pieces, arrived changed";

  // Streamed tool input is counted, never forwarded; the counts only grow.
  ASSERT_GE(events.progress.size(), 2u) << "the ~1.3 s tool-input stream should give a progress message every 500 ms:"
                                        << events.dump();
  for (std::size_t i = 0; i < events.progress.size(); ++i) {
    EXPECT_EQ(events.progress_raw[i], "{\"type\":\"vort_progress\",\"chars\":" +
                                          std::to_string(events.progress[i]["chars"].get<std::uint64_t>()) + "}");
    if (i > 0) {
      EXPECT_GT(events.progress[i]["chars"], events.progress[i - 1]["chars"]);
    }
  }
  EXPECT_GE(events.progress.back()["chars"].get<std::uint64_t>(), 64u * 100)
      << "input_json_delta lines are no longer one per streamed piece of the tool input";

  // Text deltas are batched; together they are exactly what the model wrote,
  // which the tool also reports in its result line.
  auto results = events.lines("result");
  ASSERT_EQ(results.size(), 1u) << "the tool no longer writes one result line:" << events.dump();
  EXPECT_EQ(results[0]["is_error"], false);
  std::string streamed = results[0].value("result", "");
  EXPECT_EQ(streamed.rfind(reply_prefix + "Uloženo (", 0), 0u) << "unexpected final text: " << streamed;
  EXPECT_EQ(events.text(), streamed) << "the batched vort_text messages differ from the text the model streamed";
  EXPECT_GE(events.texts.size(), 2u) << "text paced over ~0.7 s should come in several batches";
  EXPECT_LT(events.texts.size(), 12u) << "text deltas were not batched";

  // The page gets the tool's own lines: init with the connected MCP server,
  // the assistant's messages, the tool result, and the result.
  auto init = events.lines("system", "init");
  ASSERT_EQ(init.size(), 1u) << "no system/init line:" << events.dump();
  EXPECT_EQ(init[0]["mcp_servers"].size(), 1u);
  for (const auto& server : init[0]["mcp_servers"]) {
    EXPECT_EQ(server.value("name", ""), "vort");
    EXPECT_EQ(server.value("status", ""), "connected") << "the MCP server is not reported connected: " << server.dump();
  }
  EXPECT_NE(init[0]["tools"].dump().find("mcp__vort__save_page"), std::string::npos)
      << "the MCP server's tools are not offered as mcp__vort__<tool>: " << init[0]["tools"].dump();
  EXPECT_GE(events.lines("assistant").size(), 2u) << "assistant lines are missing:" << events.dump();
  EXPECT_FALSE(events.lines("user").empty()) << "the tool_result line is missing:" << events.dump();
  for (const auto& line : events.forwarded) {
    std::string text = line.dump();
    EXPECT_EQ(text.find("\"text_delta\""), std::string::npos) << "a text-delta line was forwarded: " << text;
    EXPECT_EQ(text.find("\"input_json_delta\""), std::string::npos) << "an input-delta line was forwarded: " << text;
  }

  // The model stand-in: reached only through /v1/messages, with the key,
  // the prompt from standard input and the appended system prompt.
  auto model = standins_->model_requests();
  ASSERT_EQ(model.size(), 2u) << "one request per model turn expected";
  for (const auto& request : model) {
    EXPECT_EQ(request["path"], "/v1/messages?beta=true");
    EXPECT_EQ(request["api_key"], "sk-ant-standin-key");
  }
  EXPECT_EQ(first_user_text(model[0]), prompt) << "the task read from standard input arrived changed";
  EXPECT_NE(system_text(model[0]).find("Běžíš uvnitř aplikace Kelvara VORT"), std::string::npos)
      << "--append-system-prompt no longer reaches the model";
}

TEST_F(RealToolRun, StudioRunUsesTheBriefAndHasNoMcpServer) {
  const std::string brief = "Jsi Studio VORT pro kavárnu U Zlaté konvice. Piš jen česky.";
  ASSERT_NO_FATAL_FAILURE(start({{"turns", {{{"text", "Návrh je hotový."}, {"pieces", 5}}}}}));
  auto id = run({{"prompt", "Navrhni menu."}, {"token", ""}, {"system", brief}});
  ASSERT_TRUE(id);
  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], 0) << events.dump();
  EXPECT_EQ(events.text(), "Návrh je hotový.");

  auto model = standins_->model_requests();
  ASSERT_FALSE(model.empty());
  std::string system = system_text(model[0]);
  EXPECT_NE(system.find(brief), std::string::npos)
      << "--system-prompt-file no longer gives the model the brief file's text: " << system.substr(0, 500);
  EXPECT_EQ(system.find("Běžíš uvnitř aplikace Kelvara VORT"), std::string::npos);
  EXPECT_TRUE(standins_->mcp_requests().empty()) << "a Studio run reached the MCP server";
  auto init = events.lines("system", "init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["mcp_servers"], json::array()) << "--strict-mcp-config without a configuration left a server";
  EXPECT_EQ(init[0]["tools"], json::array()) << "--tools \"\" no longer means no built-in tools";
  EXPECT_FALSE(vort_test::exists(home_.sandbox().run_folder() + "/zadani-" + std::to_string(*id) + ".md"))
      << "the Studio brief file was not deleted after the run";
}

TEST_F(RealToolRun, AttachmentsAreReadByRelativePathInTheRunFolder) {
  const std::string content = "Tajný obsah přílohy: 42 koláčů.";
  ASSERT_NO_FATAL_FAILURE(start({{"turns",
                                  {{{"tool", "Read"}, {"input", {{"file_path", "prilohy/1-pozn-mka.txt"}}}},
                                   {{"echo_tool_result", "Přečteno: "}}}}}));
  // "Tajný obsah přílohy: 42 koláčů." in Base64.
  std::string data = "VGFqbsO9IG9ic2FoIHDFmcOtbG9oeTogNDIga29sw6HEjcWvLg==";
  ASSERT_TRUE(run({{"prompt", "Přečti přílohu."}, {"token", kToken}, {"files", {{{"name", "poznámka.txt"}, {"data", data}}}}}));
  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], 0) << events.dump();

  auto model = standins_->model_requests();
  ASSERT_FALSE(model.empty());
  EXPECT_NE(first_user_text(model[0]).find("(prohlédni si je nástrojem Read): prilohy/1-pozn-mka.txt"),
            std::string::npos)
      << first_user_text(model[0]);
  EXPECT_NE(events.text().find(content), std::string::npos)
      << "the tool's Read of prilohy/1-pozn-mka.txt did not resolve to the saved attachment in its working "
         "folder; the model got back: "
      << events.text();
}

TEST_F(RealToolRun, ResumingAnUnknownConversationEndsWithCodeOneAndTheToolsMessage) {
  ASSERT_NO_FATAL_FAILURE(start({{"turns", {{{"text", "nemá se stát"}}}}}));
  const std::string session = "0123abcd-0000-4000-8000-00000000beef";
  ASSERT_TRUE(run({{"prompt", "Pokračuj."}, {"token", kToken}, {"resume", session}}));
  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], 1) << events.dump();
  EXPECT_NE(events.exits[0].value("stderr", "").find("No conversation found with session ID: " + session),
            std::string::npos)
      << "the tool's message for an unknown --resume id changed; stderr tail: " << events.exits[0]["stderr"];
  EXPECT_TRUE(standins_->model_requests().empty());
}

TEST_F(RealToolRun, WithoutCredentialsTheRunSaysNotLoggedIn) {
  ASSERT_NO_FATAL_FAILURE(start({{"turns", {{{"text", "nemá se stát"}}}}}, /*with_api_key=*/false));
  ASSERT_TRUE(run({{"prompt", "Ahoj."}, {"token", kToken}}));
  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], 1) << events.dump();
  auto assistant = events.lines("assistant");
  ASSERT_FALSE(assistant.empty()) << events.dump();
  EXPECT_NE(assistant.back().dump().find("Not logged in"), std::string::npos)
      << "the signed-out message changed: " << assistant.back().dump().substr(0, 400);
  auto results = events.lines("result");
  ASSERT_EQ(results.size(), 1u) << events.dump();
  EXPECT_EQ(results[0]["is_error"], true);
  EXPECT_TRUE(standins_->model_requests().empty());
}

TEST_F(RealToolRun, ModelErrorMidStreamEndsTheRunWithAnErrorResult) {
  ASSERT_NO_FATAL_FAILURE(start({{"turns", {{{"error_after", "Začínám psát"}}}}}));
  ASSERT_TRUE(run({{"prompt", "Piš."}, {"token", kToken}}));
  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], 1) << events.dump();
  EXPECT_EQ(events.text().rfind("Začínám psát", 0), 0u)
      << "the text streamed before the failure should reach the page:" << events.dump();
  auto results = events.lines("result");
  ASSERT_EQ(results.size(), 1u) << events.dump();
  EXPECT_EQ(results[0]["is_error"], true);
}

TEST_F(RealToolRun, CancelMidStreamKillsTheToolAndEndsTheRunOnce) {
  ASSERT_NO_FATAL_FAILURE(start({{"turns", {{{"hang_after", "Pracuji na tom"}}}}}));
  auto id = run({{"prompt", "Piš dlouho."}, {"token", kToken}});
  ASSERT_TRUE(id);
  // Mid-stream: the model's text block has begun and the stand-in holds the
  // stream open.
  ASSERT_TRUE(bridge_->wait_channel(kChannel, [](const std::vector<json>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const json& m) {
      return m.is_string() && m.get<std::string>().find("\"content_block_start\"") != std::string::npos;
    });
  }, 60s)) << "the run never started streaming";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bridge_->call("claude_cancel", {{"runId", *id}})["ok"], nullptr);
  EXPECT_EQ(bridge_->call("claude_cancel", {{"runId", *id}})["ok"], nullptr);

  RunEvents events = wait_end();
  expect_one_exit_last(events);
  EXPECT_EQ(events.exits[0]["code"], nullptr) << "a killed tool ends its run with code null:" << events.dump();
  EXPECT_TRUE(events.lines("result").empty()) << "a killed tool wrote a result line";
  for (const auto& line : events.forwarded) {
    EXPECT_TRUE(line.is_object()) << "SIGKILL left a partial line: " << line.dump();
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sort_events(bridge_->channel(kChannel)).exits.size(), 1u) << "a second exit event arrived";
}

}  // namespace
}  // namespace vort_realtool

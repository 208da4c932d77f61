/*
 * Pins down the command line built for a run, element by element. A PreparedRun goes into
 * run_arguments() with the task file path and the endpoint, and the result is compared with a
 * shared beginning from common(), a block for the kind of run, and the optional flags. Whether
 * request.system holds a value decides between a standard and a Studio run. Further tests cover
 * the pieces that feed this list: the connector's JSON and the task file's name.
 */
#include "claude/run_start.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvara_vort::claude;
using Args = std::vector<std::string>;

// Compared byte for byte as one argument, so a change to the prompt's wording has to be made here
// too. The literals join without a separator, hence the space at the end of each inner line.
const std::string kAppended =
    "Běžíš uvnitř aplikace Kelvara VORT na počítači zákazníka. Zákazník tě vidí v okně VORTu, ne v terminálu. "
    "Pracuj přes nástroje konektoru vort (Kelvara VORT): podklady si načti jimi a každý výsledek ulož do VORTu "
    "jejich nástroji save_*. Piš česky, tykej, krátce a srozumitelně, bez technických pojmů. Kód stránky "
    "nevypisuj do odpovědi, ulož ho nástrojem. Když potřebuješ rozhodnutí zákazníka, zeptej se a skonči, "
    "odpoví ti v dalším kole.";
// ${VORT_TOKEN} stays as a literal placeholder in the argument. The url has to equal the endpoint
// passed to run_arguments() in the loop below.
const std::string kConfig =
    R"({"mcpServers":{"vort":{"headers":{"Authorization":"Bearer ${VORT_TOKEN}"},"type":"http","url":"https://agency.example/api/mcp"}}})";

// --tools takes one comma-separated element, while --allowedTools is followed by one element per
// tool. With no tools, --tools still gets its own, empty element.
Args common(const std::string& tools) {
  return {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", tools,
          "--allowedTools", "mcp__vort", "WebSearch", "WebFetch", "Read", "--permission-mode", "dontAsk",
          "--permission-prompts", "none"};
}
Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Has to stay below kConfig and kAppended: globals in one source file are initialized from top to
// bottom, and this one copies both.
const Args kStandard = {"--strict-mcp-config", "--mcp-config", kConfig, "--append-system-prompt", kAppended};
// The path combines run_folder from run() with the id 7 used in the loop.
const Args kStudio = {"--system-prompt-file", "/data/claude/zadani-7.md", "--strict-mcp-config"};

PreparedRun run(std::optional<std::string> system, std::optional<bool> web, bool attachments) {
  PreparedRun r;
  r.run_folder = "/data/claude";
  // TokenIsNeverOnTheCommandLine searches for this exact text.
  r.request.token = "abcdefghij0123456789";
  r.request.system = std::move(system);
  r.request.web = web;
  if (attachments) r.attachments = {"prilohy/1-a.pdf"};
  return r;
}

TEST(RunArguments, ExactListForEveryKindOfRun) {
  struct Case {
    const char* what;
    PreparedRun run;
    Args expected;
  };
  PreparedRun all_options = run(std::nullopt, std::nullopt, false);
  all_options.request.model = "opus";
  all_options.request.effort = "high";
  all_options.request.resume = "0f8fad5b-d9cb-469f-a165-70867728950e";
  PreparedRun studio_options = run("", true, true);
  studio_options.request.resume = std::string(36, '-');
  // Set after resume, yet expected before it: the order of the flags is fixed and does not follow
  // the order of assignment.
  studio_options.request.effort = "low";

  std::vector<Case> cases;
  cases.push_back({"standard", run(std::nullopt, std::nullopt, false), common("WebSearch,WebFetch") + kStandard});
  // A standard run keeps its web tools even when web is false. In a Studio run they appear only
  // when web is true, and an unset value counts as false.
  cases.push_back({"standard, web false, attachments", run(std::nullopt, false, true),
                   common("WebSearch,WebFetch,Read") + kStandard});
  cases.push_back({"standard with model, effort and resume", std::move(all_options),
                   common("WebSearch,WebFetch") + kStandard +
                       Args{"--model", "opus", "--effort", "high", "--resume", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
  cases.push_back({"Studio, nothing else", run("brief", std::nullopt, false), common("") + kStudio});
  cases.push_back({"Studio, web false", run("brief", false, false), common("") + kStudio});
  cases.push_back({"Studio, web", run("brief", true, false), common("WebSearch,WebFetch") + kStudio});
  cases.push_back({"Studio, attachments", run("brief", std::nullopt, true), common("Read") + kStudio});
  cases.push_back({"Studio, web, attachments, effort, resume", std::move(studio_options),
                   common("WebSearch,WebFetch,Read") + kStudio + Args{"--effort", "low", "--resume", std::string(36, '-')}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_arguments(c.run, task_file_path(c.run.run_folder, 7), "https://agency.example/api/mcp"), c.expected);
  }
}

TEST(RunArguments, TokenIsNeverOnTheCommandLine) {
  for (auto& args : {run_arguments(run(std::nullopt, true, true), "/t", "https://a/api/mcp"),
                     run_arguments(run("s", true, true), "/t", "https://a/api/mcp")}) {
    // find() also catches the token inside a longer argument, such as the JSON config.
    for (const auto& arg : args) EXPECT_EQ(arg.find("abcdefghij0123456789"), std::string::npos) << arg;
  }
}

TEST(McpConfig, EndpointIsWrittenAsAJsonString) {
  EXPECT_EQ(mcp_config_text("https://vort.kelvara.cz/api/mcp"),
            R"({"mcpServers":{"vort":{"headers":{"Authorization":"Bearer ${VORT_TOKEN}"},"type":"http","url":"https://vort.kelvara.cz/api/mcp"}}})");
  EXPECT_EQ(mcp_config_text("https://h/a\"b\\c"),
            R"({"mcpServers":{"vort":{"headers":{"Authorization":"Bearer ${VORT_TOKEN}"},"type":"http","url":"https://h/a\"b\\c"}}})");
}

TEST(TaskFile, NamedAfterTheRunId) {
  EXPECT_EQ(task_file_path("/d/claude", 1), "/d/claude/zadani-1.md");
  // A trailing slash is not doubled, and the largest 32-bit unsigned id is printed in full rather
  // than as a negative number.
  EXPECT_EQ(task_file_path("/d/claude/", 4294967295u), "/d/claude/zadani-4294967295.md");
}

}  // namespace

// The dashboard's developers work from docs/page-api.md and docs/vort.d.ts
// alone, and show the application's Czech rejections to customers as they
// are. These tests take every text, value and limit from the very constants
// the program uses and hold the two files to them, so that the reference
// cannot drift from what the page actually receives.
//
// Convention of the reference: a text the application sends is quoted in
// double quotes, exactly; every Czech sentence in double quotes must be one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/install.hpp"
#include "claude/login.hpp"
#include "claude/run_preparation.hpp"
#include "claude/run_start.hpp"
#include "claude/status.hpp"
#include "intake/refusals.hpp"
#include "kelvara_vort/settings.hpp"
#include "support/build_paths.hpp"

namespace kelvara_vort {
namespace {

using namespace claude;

std::string read_source_file(const std::string& relative) {
  std::ifstream in(vort_test::source_dir() + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& reference() {
  static const std::string text = read_source_file("docs/page-api.md");
  return text;
}

const std::string& declarations() {
  static const std::string text = read_source_file("docs/vort.d.ts");
  return text;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

struct CommandRejections {
  std::string_view command;
  std::vector<std::string_view> texts;  // in the order the command checks
};

const std::vector<CommandRejections>& rejections_by_command() {
  static const std::vector<CommandRejections> table = {
      {"claude_status", {}},
      {"claude_install", {kInstallStartFailed, kInstallInterrupted, kInstallFailed}},
      {"claude_login", {kSignInToolMissing, kSignInStartFailed}},
      {"claude_login_terminal", {kSignInToolMissing, kTerminalFailed}},
      {"claude_login_cancel", {}},
      {"claude_run",
       {kPromptInvalid, kTokenInvalid, kResumeInvalid, kSystemTooLong, kModelUnknown, kEffortUnknown,
        kToolMissing, kNoDataFolder, kRunFolderFailed, kAttachmentsFolderFailed, kAttachmentUnreadable,
        kAttachmentsTooLarge, kAttachmentNotSaved, kTaskFileFailed, kSpawnFailed}},
      {"claude_cancel", {}},
  };
  return table;
}

std::set<std::string_view> program_texts() {
  std::set<std::string_view> texts;
  for (const auto& command : rejections_by_command()) texts.insert(command.texts.begin(), command.texts.end());
  return texts;
}

// The double-quoted strings of each line, in order; an escaped quote (\")
// does not count.
std::vector<std::string> quoted_strings(std::string_view text) {
  std::vector<std::string> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '"' || (i > 0 && line[i - 1] == '\\')) continue;
      if (open == std::string::npos) {
        open = i;
      } else {
        found.push_back(line.substr(open + 1, i - open - 1));
        open = std::string::npos;
      }
    }
  }
  return found;
}

// A letter only Czech uses among the texts here, or a sentence: a capital,
// a blank and a full stop (catches a Czech sentence without diacritics).
bool looks_czech(std::string_view text) {
  static constexpr std::string_view kLetters[] = {"á", "č", "ď", "é", "ě", "í", "ň", "ó", "ř", "š", "ť", "ú",
                                                  "ů", "ý", "ž", "Á", "Č", "Ď", "É", "Ě", "Í", "Ň", "Ó",
                                                  "Ř", "Š", "Ť", "Ú", "Ů", "Ý", "Ž"};
  for (std::string_view letter : kLetters) {
    if (text.find(letter) != std::string_view::npos) return true;
  }
  return !text.empty() && text.front() >= 'A' && text.front() <= 'Z' && text.find(' ') != std::string_view::npos &&
         text.back() == '.';
}

// The reference's part under the heading "### `command`", up to the next
// heading of level 2 or 3; empty when there is no such heading.
std::string_view command_section(std::string_view text, std::string_view command) {
  const std::string heading = "\n### `" + std::string(command) + "`";
  std::size_t start = text.find(heading + "\n");
  if (start == std::string_view::npos) return {};
  start += 1;
  std::size_t end = text.size();
  for (std::string_view next : {"\n## ", "\n### "}) {
    std::size_t at = text.find(next, start + heading.size());
    if (at != std::string_view::npos && at < end) end = at;
  }
  return text.substr(start, end - start);
}

std::string with_thousands(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

TEST(PageApiReference, QuotesEveryTextThePageCanReceive) {
  for (std::string_view text : program_texts()) {
    EXPECT_NE(reference().find(in_quotes(text)), std::string::npos) << "missing: " << text;
  }
  EXPECT_NE(reference().find(in_quotes(kLoginDoneMarker)), std::string::npos);
  EXPECT_NE(reference().find(in_quotes(intake::access_refusal("<name>"))), std::string::npos);
}

TEST(PageApiReference, QuotesNoCzechSentenceOfItsOwn) {
  const auto texts = program_texts();
  for (const std::string& text : quoted_strings(reference())) {
    if (looks_czech(text)) {
      EXPECT_TRUE(texts.count(text)) << "not a text of the program: \"" << text << "\"";
    }
  }
}

TEST(PageApiReference, ListsEachCommandsRejectionsInTheOrderTheyAreChecked) {
  const auto texts = program_texts();
  for (const auto& [command, expected] : rejections_by_command()) {
    const std::string_view section = command_section(reference(), command);
    ASSERT_FALSE(section.empty()) << "no section ### `" << command << "`";
    // The program's texts as the section first quotes them.
    std::vector<std::string> listed;
    for (const std::string& text : quoted_strings(section)) {
      if (texts.count(text) && std::find(listed.begin(), listed.end(), text) == listed.end()) {
        listed.push_back(text);
      }
    }
    EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.end())) << command;
  }
}

TEST(PageApiReference, StatesTheLimitsTheProgramEnforces) {
  for (std::size_t bytes : {kMaxPromptBytes, kMaxSystemBytes, kMaxAttachmentBytes}) {
    EXPECT_NE(reference().find(with_thousands(bytes) + " bytes"), std::string::npos) << bytes;
  }
  EXPECT_NE(reference().find("first " + std::to_string(kMaxAttachments)), std::string::npos);
}

TEST(PageApiReference, ShowsTheStatusRecordAsTheProgramWritesIt) {
  // A computer without Claude Code: the record every page sees first.
  const std::string record = status_record(StatusQueries{}, settings::deployment().app_version);
  EXPECT_NE(reference().find(record), std::string::npos) << record;
}

TEST(PageApiReference, GivesTheRunMessageParserThatTheKitShips) {
  // The devkit's parser, checked under tsc --strict against vort.d.ts with
  // the sample dashboard: the reference shows the very code.
  const std::string kit = read_source_file("devkit/src/run_message.js");
  const std::size_t start = kit.find("/** @type {VortParseRunMessage} */\nconst parseRunMessage = (message) => {\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = kit.find("\n};\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string code = kit.substr(start, end + 4 - start);
  EXPECT_NE(reference().find("```js\n" + code + "```\n"), std::string::npos) << code;
}

TEST(PageApiDeclarations, NameEveryValueThePageMayUseOrReceive) {
  std::vector<std::string> values(kModelNames.begin(), kModelNames.end());
  values.insert(values.end(), kEffortLevels.begin(), kEffortLevels.end());
  // Kept in a variable: a range-for over a member of a temporary would
  // outlive the temporary.
  const auto record = nlohmann::json::parse(status_record(StatusQueries{}, "1.3.0"));
  for (const auto& feature : record["features"]) {
    values.push_back(feature.get<std::string>());
  }
  values.emplace_back(kLoginDoneMarker);
  for (const auto& command : rejections_by_command()) values.emplace_back(command.command);
  for (const std::string& value : values) {
    EXPECT_NE(declarations().find(in_quotes(value)), std::string::npos) << "vort.d.ts lacks " << value;
    EXPECT_NE(reference().find(value), std::string::npos) << "page-api.md lacks " << value;
  }
}

}  // namespace
}  // namespace kelvara_vort

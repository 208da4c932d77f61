// Prints, as one JSON object, every limit, text and value of this build that
// the page stand-in (devkit/src/standin.js) must answer with: the program's
// own constants, and texts read off the very functions that make them (the
// argument decoder and the call reader are asked with arguments made to fail,
// so that a changed wording reaches the stand-in at the next build). The
// build writes it into vort-standin.js; nothing else is the stand-in's source
// for these values.
//
// A text with parts filled in per call is written with the parts as \u0001,
// \u0002, ... in place, in the order the stand-in fills them in.

#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "claude/install.hpp"
#include "claude/login.hpp"
#include "claude/run_output.hpp"
#include "claude/run_preparation.hpp"
#include "claude/run_start.hpp"
#include "claude/status.hpp"
#include "claude/stream_translator.hpp"
#include "intake/call_json.hpp"
#include "intake/command.hpp"
#include "intake/command_args.hpp"
#include "intake/command_threads.hpp"
#include "intake/refusals.hpp"
#include "kelvara_vort/settings.hpp"

namespace {

using namespace kelvara_vort;
using nlohmann::ordered_json;

constexpr std::string_view kFirst = "\x01", kSecond = "\x02";

// The argument decoder's words after "invalid value for key <key>: " for a
// value of the wrong kind, as `decode` reports it.
template <class Decode>
std::string decoder_expectation(std::string_view bad_value, Decode decode) {
  auto args = intake::parse_call_json("{\"k\":" + std::string(bad_value) + "}");
  intake::ArgDecoder decoder("c", *args);
  decode(decoder);
  const std::string prefix = intake::invalid_value_refusal("c", "k", "");
  const std::string& error = decoder.error();
  if (error.rfind(prefix, 0) != 0) {
    std::cerr << "vort-devkit-constants: unexpected decoder text: " << error << "\n";
    std::exit(1);
  }
  return error.substr(prefix.size());
}

// Why the call reader refuses `args` (one member "k" of a call's arguments).
std::string unreadable_why(const std::string& args) {
  intake::Unreadable unreadable = intake::unreadable_arguments(args);
  return unreadable.why;
}

std::string status_of(bool installed, std::string_view auth_report) {
  claude::StatusQueries queries;
  if (installed) {
    queries.tool = "/home/customer/.local/bin/claude";
    queries.version_exit = base::ExitStatus{.exited = true, .code = 0};
    queries.version_stdout = std::string(VORT_DEVKIT_TOOL_VERSION) + " (Claude Code)\n";
    queries.auth_ran = true;
    queries.auth_stdout = std::string(auth_report) + "\n";
  }
  return claude::status_record(queries, settings::deployment().app_version);
}

}  // namespace

int main() {
  ordered_json out;
  out["appVersion"] = settings::deployment().app_version;
  out["toolVersion"] = VORT_DEVKIT_TOOL_VERSION;

  ordered_json commands = ordered_json::array();
  for (const auto& entry : intake::kCommands) {
    const char* answered = entry.answered == intake::Answered::OnCallersThread ? "at-once"
                           : entry.answered == intake::Answered::AsProbe       ? "probe"
                                                                               : "own-thread";
    commands.push_back({{"name", entry.name}, {"answered", answered}});
  }
  out["commands"] = commands;

  // What `claude auth status --json` reports, as the real-tool suite reads
  // it: signed out "none"; with an API key "api_key" and no subscription; a
  // claude.ai account with its subscription type.
  out["status"] = {
      {"not-installed", status_of(false, "")},
      {"signed-out", status_of(true, R"({"loggedIn":false,"authMethod":"none"})")},
      {"signed-in", status_of(true, R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"pro"})")},
      {"signed-in-api-key", status_of(true, R"({"loggedIn":true,"authMethod":"api_key"})")},
  };

  const std::string deep = std::string(intake::kMaxCallDepth + 1, '[') + std::string(intake::kMaxCallDepth + 1, ']');
  std::string surrogate = unreadable_why(R"({"k":"\ud800"})");
  surrogate.resize(surrogate.size() - std::string_view("\\ud800").size());
  out["texts"] = {
      {"accessRefusal", intake::access_refusal(kFirst)},
      {"missingKey", intake::missing_key_refusal(kFirst, kSecond)},
      {"invalidValue", intake::invalid_value_refusal(kFirst, kSecond, "\x03")},
      {"invalidArguments", intake::invalid_arguments_refusal(kFirst, kSecond)},
      {"invalidCall", intake::invalid_call_refusal()},
      {"unpairedSurrogate", surrogate},
      {"tooDeep", unreadable_why("{\"k\":" + deep + "}")},
      {"expected",
       {
           {"string", decoder_expectation("1", [](auto& d) { std::string s; d.string("k", s); })},
           {"optionalString",
            decoder_expectation("1", [](auto& d) { std::optional<std::string> s; d.optional_string("k", s); })},
           {"optionalBool", decoder_expectation("1", [](auto& d) { std::optional<bool> b; d.optional_bool("k", b); })},
           {"files", decoder_expectation("1", [](auto& d) {
              std::optional<std::vector<claude::RunFile>> f;
              d.optional_files("k", f);
            })},
           {"runId", decoder_expectation("-1", [](auto& d) { claude::RunId id; d.run_id("k", id); })},
           {"channel", decoder_expectation("1", [](auto& d) { intake::ChannelRef ref; d.channel("k", ref); })},
       }},
      {"prompt", claude::kPromptInvalid},
      {"token", claude::kTokenInvalid},
      {"resume", claude::kResumeInvalid},
      {"systemTooLong", claude::kSystemTooLong},
      {"model", claude::kModelUnknown},
      {"effort", claude::kEffortUnknown},
      {"toolMissing", claude::kToolMissing},
      {"noDataFolder", claude::kNoDataFolder},
      {"runFolderFailed", claude::kRunFolderFailed},
      {"attachmentsFolderFailed", claude::kAttachmentsFolderFailed},
      {"attachmentUnreadable", claude::kAttachmentUnreadable},
      {"attachmentsTooLarge", claude::kAttachmentsTooLarge},
      {"attachmentNotSaved", claude::kAttachmentNotSaved},
      {"taskFileFailed", claude::kTaskFileFailed},
      {"installStartFailed", claude::kInstallStartFailed},
      {"installInterrupted", claude::kInstallInterrupted},
      {"installFailed", claude::kInstallFailed},
      {"signInToolMissing", claude::kSignInToolMissing},
      {"signInStartFailed", claude::kSignInStartFailed},
      {"terminalFailed", claude::kTerminalFailed},
      {"spawnFailed", claude::kSpawnFailed},
      {"loginDone", claude::kLoginDoneMarker},
  };

  out["limits"] = {
      {"maxPromptBytes", claude::kMaxPromptBytes},
      {"maxSystemBytes", claude::kMaxSystemBytes},
      {"maxAttachments", claude::kMaxAttachments},
      {"maxAttachmentBytes", claude::kMaxAttachmentBytes},
      {"minTokenBytes", claude::kMinTokenBytes},
      {"maxTokenBytes", claude::kMaxTokenBytes},
      {"resumeBytes", claude::kResumeBytes},
      {"models", claude::kModelNames},
      {"modelIdPrefix", claude::kModelIdPrefix},
      {"minModelIdBytes", claude::kMinModelIdBytes},
      {"maxModelIdBytes", claude::kMaxModelIdBytes},
      {"efforts", claude::kEffortLevels},
      {"maxCallDepth", intake::kMaxCallDepth},
      {"maxProbes", intake::CommandThreads::kMaxProbes},
      {"progressIntervalMs", claude::kProgressInterval / 1'000'000},
      {"textIntervalMs", claude::kTextInterval / 1'000'000},
      {"stderrTailLines", claude::StderrTail::kMaxLines},
  };
  // The page sees exactly these bytes; writing them member by member keeps
  // the order the stand-in's readers expect.
  std::cout << out.dump(1, ' ', false, nlohmann::json::error_handler_t::strict) << "\n";
  return 0;
}

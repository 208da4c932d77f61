// What the application itself does with a call and with a run's output, for
// the devkit's conformance test to hold the page stand-in against: the
// intake's own reader, access-by-name, decoder and claude_run preparation,
// and the driver's own stream translation, with nothing started.
//
//   vort-devkit-oracle calls SCENARIO [FAULT]   < lines of call texts (JSON strings)
//     one JSON line per call: {"now": ANSWER} for a call refused before it
//     is taken; {"taken": [ENTRY, ...]} with what the window delivers up to
//     and including the answer ("open", "end", the answer object), or
//     {"taken": "decoded"} for a command other than claude_run whose
//     arguments decoded (what it does then is the stand-in's simulation).
//     SCENARIO "not-installed" has no tool; any other has one. FAULT, a
//     fault of the computer as the stand-in's runFails names it, makes the
//     data folder so that the step fails: "app-folder" (no data folder),
//     "run-folder" (a file in its place), "attachments-folder" and
//     "attachment-file" (a data folder whose path is so long that the
//     attachments folder, or the first attachment's file, would be longer
//     than a path can be).
//   vort-devkit-oracle translate RECORDING.jsonl
//     the messages the run's channel gets, each as the JSON string it
//     travels as, one a line.

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "claude/run_output.hpp"
#include "claude/run_preparation.hpp"
#include "claude/stream_translator.hpp"
#include "intake/command.hpp"
#include "intake/command_args.hpp"
#include "intake/intake.hpp"
#include "intake/refusals.hpp"
#include "page/page_outbox.hpp"

namespace {

using namespace kelvara_vort;
using nlohmann::json;

// A channel that only counts who holds it; the run preparation's outcome is
// what the oracle reports.
struct NullChannel final : claude::EventChannel {
  void send(std::string) override {}
};

json taken_answer(const json& id, const claude::Answer& answer) {
  return json::parse(page::page_answer_text(id, answer));
}

// The data folder for a fault, under `work`; nullopt: none can be named.
std::optional<std::string> data_folder(const std::filesystem::path& work, const std::string& fault) {
  const std::string plain = (work / "data").string();
  if (fault == "app-folder") return std::nullopt;
  if (fault == "run-folder") {
    std::ofstream(plain) << "a file where the folder should be\n";
    return plain;
  }
  // "<data>/claude/prilohy" is the data folder and 15 bytes, the first
  // attachment's "/1-a" 4 more; the longest path is PATH_MAX - 1 bytes.
  std::size_t length = 0;
  if (fault == "attachments-folder") length = PATH_MAX - 1 - 15 + 1;
  if (fault == "attachment-file") length = PATH_MAX - 1 - 15 - 4 + 1;
  if (length == 0) return plain;
  std::string path = plain;
  while (path.size() + 201 < length) path += "/" + std::string(200, 'd');
  path += "/" + std::string(length - path.size() - 1, 'd');
  return path;
}

json judge_call(const std::string& text, bool installed, const std::string& fault, const std::filesystem::path& work) {
  auto read = intake::read_page_call(text);
  if (!read) {
    return {{"now", taken_answer(read.failure().id, claude::Answer::reject(intake::invalid_call_refusal()))}};
  }
  auto& request = *read;
  auto command = intake::parse_command(request.command);
  if (!command) {
    return {{"now", taken_answer(request.id, claude::Answer::reject(intake::access_refusal(request.command)))}};
  }
  const std::string_view name = intake::info(*command).name;
  if (request.args_unreadable) {
    return {{"taken", {taken_answer(request.id, claude::Answer::reject(request.args_unreadable->refusal(name)))}}};
  }
  intake::ArgDecoder decoder(name, request.args);
  auto refused = [&] { return json{{"taken", {taken_answer(request.id, claude::Answer::reject(decoder.error()))}}}; };
  auto opener = [](std::uint32_t) -> claude::ChannelHandle { return std::make_shared<NullChannel>(); };
  switch (*command) {
    case intake::Command::Status:
    case intake::Command::LoginTerminal:
    case intake::Command::LoginCancel:
      return {{"taken", "decoded"}};
    case intake::Command::Install:
    case intake::Command::Login: {
      intake::ChannelRef ref;
      claude::ChannelHandle channel;
      if (!decoder.channel("onLine", ref) || !decoder.open(ref, opener, channel)) return refused();
      return {{"taken", "decoded"}};
    }
    case intake::Command::Cancel: {
      claude::RunId id = 0;
      if (!decoder.run_id("runId", id)) return refused();
      return {{"taken", "decoded"}};
    }
    case intake::Command::Run: {
      intake::ChannelRef ref;
      auto run = intake::decode_run_request(decoder, ref);
      if (!run || !decoder.open(ref, opener, run->on_event)) return refused();
      // A home of its own per call, with the tool there or not, and a data
      // folder the attachments go to.
      std::filesystem::remove_all(work);
      std::filesystem::create_directories(work / "home/.local/bin");
      if (installed) std::ofstream(work / "home/.local/bin/claude") << "#!/bin/sh\n";
      claude::LocatorEnv env{.home = (work / "home").string(), .path = "", .shell = std::nullopt, .cwd = "/"};
      const auto data = data_folder(work, fault);
      claude::AppHandle app{[data] { return data; }, ""};
      auto prepared = claude::prepare_run(std::move(*run), app, env);
      if (!prepared) {
        return {{"taken", {"open", "end", taken_answer(request.id, claude::Answer::reject(prepared.failure().text))}}};
      }
      return {{"taken", {"open", "started"}}};
    }
  }
  return {};
}

struct Collect final : claude::EventChannel {
  void send(std::string message) override { std::cout << message << "\n"; }
};

int translate(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  Collect channel;
  claude::StreamTranslator translator(channel, 0);
  claude::StderrTail tail;
  base::Nanos now = 0;
  std::optional<int> code;
  while (std::getline(in, line)) {
    json step = json::parse(line);
    now += step["ms"].get<std::int64_t>() * 1'000'000;
    if (step.contains("out")) {
      translator.line(step["out"].get<std::string>(), now);
    } else if (step.contains("err")) {
      tail.add(step["err"].get<std::string>());
    } else if (!step["exit"].is_null()) {
      code = step["exit"].get<int>();
    }
  }
  translator.flush();
  channel.send_string(claude::exit_message(code, tail.joined()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "translate") return translate(argv[2]);
  if (mode != "calls") {
    std::cerr << "usage: vort-devkit-oracle calls SCENARIO [FAULT] | translate RECORDING\n";
    return 2;
  }
  const bool installed = std::string(argv[2]) != "not-installed";
  const std::string fault = argc > 3 ? argv[3] : "";
  const auto work = std::filesystem::temp_directory_path() / ("vort-devkit-oracle-" + std::to_string(::getpid()));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << judge_call(json::parse(line).get<std::string>(), installed, fault, work).dump() << "\n";
  }
  std::filesystem::remove_all(work);
  return 0;
}

#include "claude/run_start.hpp"

#include <memory>

#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/thread_start.hpp"
#include "claude/commands.hpp"
#include "claude/run_output.hpp"

namespace kelvara_vort::claude {

const std::string_view kAppendedSystemPrompt =
    "Běžíš uvnitř aplikace Kelvara VORT na počítači zákazníka. Zákazník tě vidí v okně VORTu, "
    "ne v terminálu. Pracuj přes nástroje konektoru vort (Kelvara VORT): podklady si načti jimi "
    "a každý výsledek ulož do VORTu jejich nástroji save_*. Piš česky, tykej, krátce a "
    "srozumitelně, bez technických pojmů. Kód stránky nevypisuj do odpovědi, ulož ho nástrojem. "
    "Když potřebuješ rozhodnutí zákazníka, zeptej se a skonči, odpoví ti v dalším kole.";

std::string tool_list(const PreparedRun& run) {
  const bool studio = run.request.system.has_value();
  std::string list;
  if (!studio || run.request.web.value_or(false)) list = "WebSearch,WebFetch";
  if (!run.attachments.empty()) list += list.empty() ? "Read" : ",Read";
  return list;
}

std::string mcp_config_text(std::string_view endpoint) {
  // Written by hand: the members are in key order and the text must be
  // exactly this, whatever a JSON library's formatting might do.
  std::string text = R"({"mcpServers":{"vort":{"headers":{"Authorization":"Bearer ${VORT_TOKEN}"},"type":"http","url":)";
  base::append_json_string(text, endpoint);
  text += "}}}";
  return text;
}

std::string task_file_path(std::string_view run_folder, RunId id) {
  return base::join_path(run_folder, "zadani-" + std::to_string(id) + ".md");
}

std::vector<std::string> run_arguments(const PreparedRun& run, const std::string& task_file,
                                       std::string_view mcp_endpoint) {
  const RunRequest& r = run.request;
  std::vector<std::string> args = {
      "-p",
      "--output-format", "stream-json",
      "--verbose",
      "--include-partial-messages",
      "--tools", tool_list(run),
      "--allowedTools", "mcp__vort", "WebSearch", "WebFetch", "Read",
      "--permission-mode", "dontAsk",
      "--permission-prompts", "none",
  };
  if (!r.system) {
    args.insert(args.end(), {"--strict-mcp-config", "--mcp-config", mcp_config_text(mcp_endpoint),
                             "--append-system-prompt", std::string(kAppendedSystemPrompt)});
  } else {
    args.insert(args.end(), {"--system-prompt-file", task_file, "--strict-mcp-config"});
  }
  if (r.model) args.insert(args.end(), {"--model", *r.model});
  if (r.effort) args.insert(args.end(), {"--effort", *r.effort});
  if (r.resume) args.insert(args.end(), {"--resume", *r.resume});
  return args;
}

Answer start_run(Claude& state, PreparedRun run, const AppHandle& app, const LocatorEnv& env) {
  const RunId id = state.next_run_id();
  const std::string task_file = task_file_path(run.run_folder, id);
  const bool studio = run.request.system.has_value();

  base::ChildCommand command = child_command(run.tool, env);
  command.cwd = run.run_folder;
  command.args = run_arguments(run, task_file, app.mcp_url);
  command.stdin_mode = command.stdout_mode = command.stderr_mode = base::Stdio::Pipe;
  if (run.request.system) {
    if (!base::write_whole_file(task_file, *run.request.system)) return Answer::reject(kTaskFileFailed);
    run.request.system.reset();  // on disk now; the run does not need it in memory
  } else {
    command.set_env("VORT_TOKEN", run.request.token);
  }

  auto child = base::Child::spawn(command);
  if (!child) return Answer::reject(kSpawnFailed);
  std::shared_ptr<RunTap> tap;
  if (app.tap_runs) tap = app.tap_runs({.id = id, .studio = studio, .token = studio ? "" : run.request.token});

  // The threads come in the order that leaves least to undo when one cannot
  // be made: the two that only read and write pipes first, then the
  // registration, then the stdout reader, the only one that tells the page
  // anything. Whatever is refused, the tool is ended and reaped, and the
  // call is answered as for a tool that could not be started.
  auto tail = std::make_shared<StderrTail>();
  auto collector = start_stderr_collector(tail, child->take_stderr(), tap);
  if (!collector) {
    child->kill_and_wait();
    return Answer::reject(kSpawnFailed);
  }
  // The tool reads its task from standard input until the end, so the whole
  // prompt is written and the pipe closed. A tool that stops reading early
  // makes the write fail with EPIPE (SIGPIPE is ignored), which just ends it.
  auto writer = base::start_detached([fd = child->take_stdin(), text = std::move(run.prompt_text)] {
    base::write_all(fd.get(), text.data(), text.size());
  });
  if (!writer) {
    // Once the tool has gone its error pipe ends, and the collector with it.
    collector->detach();
    child->kill_and_wait();
    return Answer::reject(kSpawnFailed);
  }

  base::UniqueFd out = child->take_stdout();
  base::widen_pipe(out.get());  // a tool's stream-JSON output can run to hundreds of megabytes
  // Registered before the call is answered, so a cancel with the returned id
  // always finds the run.
  state.runs()->add(id, std::move(*child));

  RunOutput output;
  output.task_file = task_file;
  output.channel = std::move(run.request.on_event);
  output.stderr_collector = std::move(*collector);
  output.registry = state.runs();
  output.stderr_tail = std::move(tail);
  output.stdout_pipe = std::move(out);
  output.id = id;
  output.tap = std::move(tap);
  if (!start_stdout_reader(output)) {
    output.stderr_collector.detach();
    // Nobody has seen the id: the run is taken back as if it never started.
    if (auto registered = state.runs()->remove(id)) registered->kill_and_wait();
    return Answer::reject(kSpawnFailed);
  }
  return Answer::resolve(std::to_string(id));
}

Answer claude_run(Claude& state, const AppHandle& app, RunRequest request) {
  // One view of the environment for both finding the tool and building the
  // child's PATH.
  const LocatorEnv env = LocatorEnv::from_process();
  auto prepared = prepare_run(std::move(request), app, env);
  if (!prepared) return Answer::reject(prepared.failure().text);
  return start_run(state, std::move(*prepared), app, env);
}

}  // namespace kelvara_vort::claude

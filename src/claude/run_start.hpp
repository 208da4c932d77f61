// The second half of claude_run: turning a prepared run into a running
// `claude` child whose output threads report on the run's channel.
//
// The tool runs in print mode with stream-JSON output and no terminal, so the
// command line names the tools the run may use, approves them in advance and
// tells the tool not to ask. The customer's token reaches a standard run's
// tool only through the child's environment (VORT_TOKEN), which the MCP
// configuration refers to; it is never on the command line, and a Studio
// run's tool never gets it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "claude/answer.hpp"
#include "claude/claude_state.hpp"
#include "claude/locator.hpp"
#include "claude/run_preparation.hpp"

namespace kelvara_vort::claude {

// The rejections of claude_run's second half, after every check has passed.
inline constexpr std::string_view kTaskFileFailed = "Zadání Studia se nepodařilo připravit.";
inline constexpr std::string_view kSpawnFailed = "Claude se nepodařilo spustit.";

// The system prompt a standard run appends to the tool's own.
extern const std::string_view kAppendedSystemPrompt;

// The built-in tools a run may use: "WebSearch,WebFetch" for standard runs
// and Studio runs with `web`, then "Read" when attachments were saved.
std::string tool_list(const PreparedRun& run);

// The MCP configuration of standard runs, naming `endpoint`. The header value
// is a reference the tool fills in from its environment.
std::string mcp_config_text(std::string_view endpoint);

// The Studio task file "zadani-<id>.md" in the run folder.
std::string task_file_path(std::string_view run_folder, RunId id);

// The arguments after the tool path. `task_file` is passed to Studio runs.
std::vector<std::string> run_arguments(const PreparedRun& run, const std::string& task_file,
                                       std::string_view mcp_endpoint);

// Takes the run id, writes a Studio run's task file, starts the child in the
// run folder with all three streams piped, starts the stderr collector and
// the writer thread that hands it the prompt text, registers the child,
// starts the stdout reader, and answers with the id. Standard runs get the
// app's MCP endpoint; the app's tap_runs, when set, makes the run's tap once
// the child has started. Rejections: the task file, the child or one of its
// threads could not be made (the child is then killed, reaped and out of the
// registry; a task file stays, as when the child cannot start).
Answer start_run(Claude& state, PreparedRun run, const AppHandle& app, const LocatorEnv& env);

}  // namespace kelvara_vort::claude

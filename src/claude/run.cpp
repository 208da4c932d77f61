#include "claude/commands.hpp"
#include "claude/invocation.hpp"
#include "claude/run_preparation.hpp"

namespace kelvara_vort::claude {

Answer claude_run(Claude& state, const AppHandle& app, RunRequest request) {
  // One view of the environment for both finding the tool and building the
  // child's PATH.
  const LocatorEnv env = LocatorEnv::from_process();
  auto prepared = prepare_run(std::move(request), app, env);
  if (auto* rejection = std::get_if<RunRejection>(&prepared)) return Answer::reject(rejection->message);
  return start_run(state, std::move(std::get<PreparedRun>(prepared)), env);
}

}  // namespace kelvara_vort::claude

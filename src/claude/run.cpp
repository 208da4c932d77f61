#include "claude/commands.hpp"

// Placeholder until runs land.
namespace kelvara_vort::claude {
Answer claude_run(Claude&, const AppHandle&, RunRequest) { return Answer::reject("Claude se nepodařilo spustit."); }
}  // namespace kelvara_vort::claude

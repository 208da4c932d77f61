#include "claude/commands.hpp"

// Placeholder until the installer lands.
namespace kelvara_vort::claude {
Answer claude_install(ChannelHandle) { return Answer::reject("Instalaci Claude se nepodařilo spustit."); }
}  // namespace kelvara_vort::claude

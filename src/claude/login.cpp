#include "claude/commands.hpp"

// Placeholder until the sign-in flows land.
namespace kelvara_vort::claude {
Answer claude_login(Claude&, ChannelHandle) { return Answer::reject("Přihlášení ke Claude se nepodařilo spustit."); }
Answer claude_login_cancel(Claude& state) {
  state.sign_in()->stop();
  return Answer::null();
}
Answer claude_login_terminal(Claude&) {
  return Answer::reject("Terminál se nepodařilo otevřít. Otevři ho sám a napiš: claude auth login");
}
}  // namespace kelvara_vort::claude

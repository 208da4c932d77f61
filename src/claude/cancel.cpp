#include "claude/commands.hpp"

namespace kelvara_vort::claude {

Answer claude_cancel(Claude& state, RunId id) {
  state.cancel(id);
  return Answer::null();
}

}  // namespace kelvara_vort::claude

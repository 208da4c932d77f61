/*
 * Wraps text in single quotes; empty text still gives a word, ''.
 */
#include "base/shell_quote.hpp"

namespace kelvara_vort::base {

std::string shell_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  for (char c : text) {
    if (c == '\'') {
      // Ends the quotes, adds an escaped one, reopens: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace kelvara_vort::base

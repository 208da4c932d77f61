// What a Failure's text can be made of, checked by compiling this file
// (tests/CMakeLists.txt): as it is it must compile; with REFUSED set to the
// number of one of the cases below it must not, because each case would
// hand the page a text that is gone before the page reads it.
#include <string>
#include <string_view>

#include "base/result.hpp"

using kelvara_vort::base::Failure;

namespace {
constexpr std::string_view kNamed = "Věta, která má jméno.";
}  // namespace

Failure from_a_literal() { return {"Věta."}; }
Failure from_a_named_constant() { return {kNamed, 5}; }
Failure from_nothing() { return Failure::from_errno(2); }

#if REFUSED == 1
// A temporary std::string.
Failure refused() { return {std::string("Věta pro ") + "tuto chvíli."}; }
#elif REFUSED == 2
// A view of a temporary std::string.
Failure refused() { return {std::string_view(std::string("Věta."))}; }
#elif REFUSED == 3
// Text on the stack.
Failure refused() {
  const char text[] = "Věta.";
  return {text};
}
#elif REFUSED == 4
// A view whose text is known only at run time.
Failure refused(std::string_view text) { return {text}; }
#endif

// Writing JSON text by hand where it is on a hot path or must be byte-exact.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::base {

// Appends `utf8` as a JSON string: quotation mark, backslash and control
// characters escaped (\b \f \n \r \t, others as \u00XX), everything else,
// non-ASCII included, copied as it is. Matches nlohmann::json's dump().
void append_json_string(std::string& out, std::string_view utf8);

inline std::string json_string(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  append_json_string(out, utf8);
  return out;
}

}  // namespace kelvara_vort::base

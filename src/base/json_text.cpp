/*
 * Copies clean stretches whole, breaking off only at bytes that need an escape.
 */
#include "base/json_text.hpp"

namespace kelvara_vort::base {

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the stretch that needs no escaping
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // As signed char, UTF-8 bytes from 0x80 up would be negative and pass for control characters.
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  // The tail; run is still 0 if nothing was escaped.
  out.append(utf8.data() + run, utf8.size() - run);
  out.push_back('"');
}

}  // namespace kelvara_vort::base

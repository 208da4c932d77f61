// The answer of one command call: a result or a rejection, each as JSON text.
// The front end passes the text to the page as it is, key order included.
#pragma once

#include <string>
#include <string_view>

#include "base/json_text.hpp"

namespace kelvara_vort::claude {

struct Answer {
  bool ok = true;
  std::string json = "null";  // the result value, or the rejection value

  static Answer resolve(std::string json) { return {true, std::move(json)}; }
  static Answer null() { return {true, "null"}; }
  // A rejection whose value is the one JSON string `message`.
  static Answer reject(std::string_view message) { return {false, base::json_string(message)}; }
};

}  // namespace kelvara_vort::claude

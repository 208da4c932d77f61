// The attachment file-name rule with any name at every position.
//
// Input: one byte that picks the position (1 to 10), then the name. Whatever
// the name, the file name is the position, "-" and at most 80 characters
// from [A-Za-z0-9._-] that do not begin with "." (so it never leaves the
// attachments folder nor hides there). Names from the page are UTF-8 (the
// JSON reader guarantees it); for those the result is also compared with a
// plain reading of the rule, one character at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "claude/run_preparation.hpp"
#include "fuzz_check.hpp"

using namespace kelvara_vort::base;
using namespace kelvara_vort::claude;

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The rule read literally, on valid UTF-8: each code point is kept or made
// one "-", dots go from both ends, 80 characters stay, "priloha" for nothing.
std::string by_the_rule(std::size_t position, std::string_view name) {
  std::string kept;
  for (std::size_t i = 0; i < name.size();) {
    auto lead = static_cast<unsigned char>(name[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    kept.push_back(length == 1 && allowed(name[i]) ? name[i] : '-');
    i += length;
  }
  std::size_t first = kept.find_first_not_of('.');
  if (first == std::string::npos) {
    kept.clear();
  } else {
    kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
  }
  if (kept.size() > 80) kept.resize(80);
  if (kept.empty()) kept = "priloha";
  return std::to_string(position) + "-" + kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t position = 1 + data[0] % 10;
  std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string file_name = attachment_file_name(position, name);
  const std::string prefix = std::to_string(position) + "-";
  FUZZ_CHECK(file_name.starts_with(prefix));
  std::string_view rest = std::string_view(file_name).substr(prefix.size());
  FUZZ_CHECK(!rest.empty() && rest.size() <= 80);
  FUZZ_CHECK(rest.front() != '.');
  for (char c : rest) FUZZ_CHECK(allowed(c));
  FUZZ_CHECK(file_name.find('/') == std::string::npos);

  if (is_valid_utf8(name)) FUZZ_CHECK(file_name == by_the_rule(position, name));
  return 0;
}

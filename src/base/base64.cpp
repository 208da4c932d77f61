/*
 * Validation and conversion are split: base64_decoded_size reads the whole text and settles
 * whether it is acceptable, and base64_decode then converts it without testing characters again.
 * Both look characters up in one 256-entry table, built at compile time from the same alphabet the
 * encoder indexes, so the two directions share one mapping. The encoder turns three bytes at a
 * time into four characters and pads what is left.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace kelvara_vort::base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

// The cast matters where char is signed: a byte such as 0xE9 would otherwise become a negative
// index.
std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

// Checks the last group (which may carry padding) and returns how many bytes
// it decodes to, or nothing when it is malformed.
std::optional<std::size_t> last_group_size(std::string_view group) {
  // Needs exactly four characters. "=" maps to kInvalid, so padding in the first two places is
  // refused here.
  const std::uint8_t a = value_of(group[0]), b = value_of(group[1]);
  if (a == kInvalid || b == kInvalid) return std::nullopt;
  if (group[2] == '=') {
    // One byte: "xx==", and the 4 low bits of the second character unused.
    if (group[3] != '=' || (b & 0x0F) != 0) return std::nullopt;
    return 1;
  }
  const std::uint8_t c = value_of(group[2]);
  if (c == kInvalid) return std::nullopt;
  if (group[3] == '=') {
    // Two bytes: "xxx=", and the 2 low bits of the third character unused.
    if ((c & 0x03) != 0) return std::nullopt;
    return 2;
  }
  if (value_of(group[3]) == kInvalid) return std::nullopt;
  return 3;
}

}  // namespace

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t body = text.size() - 4;
  std::uint8_t any_invalid = 0;
  // No "=" may appear before the last group, and "=" is not in the table.
  for (std::size_t i = 0; i < body; ++i) any_invalid |= static_cast<std::uint8_t>(value_of(text[i]) == kInvalid);
  if (any_invalid) return std::nullopt;
  auto last = last_group_size(text.substr(body));
  if (!last) return std::nullopt;
  // "TWFuTQ==" has a body of 4 and a last group of one byte: 4 / 4 * 3 + 1 = 4.
  return body / 4 * 3 + *last;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto size = base64_decoded_size(text);
  if (!size) return std::nullopt;
  std::string out(*size, '\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::uint32_t a = value_of(text[i]), b = value_of(text[i + 1]);
    out[o++] = static_cast<char>((a << 2) | (b >> 4));
    // Validation allows "=" in the last group only, so leaving the loop here skips no text, and o
    // has reached the predicted size.
    if (text[i + 2] == '=') break;
    const std::uint32_t c = value_of(text[i + 2]);
    out[o++] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    if (text[i + 3] == '=') break;
    const std::uint32_t d = value_of(text[i + 3]);
    out[o++] = static_cast<char>(((c & 0x03) << 6) | d);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero, which leaves the unused bits zero as the decoder demands. A
    // lone "M" (0x4D) gives 0x4D0000, whose top two sextets are 19 and 16: "TQ==".
    const std::uint32_t n = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace kelvara_vort::base

// Base64 with the standard alphabet (A–Z, a–z, 0–9, "+", "/"), strict.
//
// The decoder accepts exactly what a canonical encoder writes: a length that
// is a multiple of four, "=" padding only at the end and only as much as the
// length calls for, no white space, no line breaks, no other characters, and
// unused bits of the last group equal to zero (so every accepted text decodes
// to one byte string and encodes back to itself). Empty text decodes to
// nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara_vort::base {

// The decoded length of `text`, or nothing when `text` is not valid Base64.
// Looks at every character, so a caller can check the size of the result
// (and refuse it) before allocating anything.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// The decoded bytes, or nothing when `text` is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace kelvara_vort::base

// UTF-8 checks and conversions on byte strings.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::base {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Runs at memory speed on ASCII.
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes`, replacing each ill-formed sequence (maximal subpart) by
// U+FFFD, the way a lossy UTF-8 decoder does.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kelvara_vort::base

// Quoting text for a POSIX shell command line.
#pragma once

#include <string>
#include <string_view>

namespace kelvara_vort::base {

// `text` in single quotes, each "'" in it written as '\'' , so the shell
// reads it back unchanged as one word whatever it holds.
std::string shell_quote(std::string_view text);

}  // namespace kelvara_vort::base

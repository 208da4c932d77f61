#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvara_vort::base::is_valid_utf8;

struct Utf8Case {
  const char* what;
  std::string bytes;
  bool valid;
};

TEST(Utf8, WellFormedOnlyWhereverTheBadByteSits) {
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"two, three and four bytes", "\xC5\x99\xE2\x80\x94\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x80", false},
      {"0xFF", "\xFF", false},
  };
  // The same bytes alone, then after and before long ASCII runs, so that
  // they fall inside, at the edge of and after the wide ASCII steps.
  for (const auto& c : cases) {
    for (std::size_t before : {0u, 7u, 8u, 31u, 32u, 33u, 100u}) {
      for (std::size_t after : {0u, 1u, 40u}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << c.what << ", " << before << " before, " << after << " after";
      }
    }
  }
}

}  // namespace

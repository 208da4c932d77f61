#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace kelvara_vort::base;

struct DecodeCase {
  const char* what;
  std::string text;
  std::optional<std::string> bytes;  // nothing: must be refused
};

TEST(Base64, DecodesOnlyCanonicalText) {
  const std::vector<DecodeCase> cases = {
      {"empty", "", std::string()},
      {"one byte", "Zg==", "f"},
      {"two bytes", "Zm8=", "fo"},
      {"three bytes", "Zm9v", "foo"},
      {"six bytes", "Zm9vYmFy", "foobar"},
      {"+ and /", "+/+/", "\xfb\xff\xbf"},
      {"binary with NUL", "AP8A", std::string("\x00\xff\x00", 3)},
      {"missing both padding chars", "Zg", std::nullopt},
      {"missing final padding char", "Zm8", std::nullopt},
      {"final padding missing on longer text", "Zm9vYg=", std::nullopt},
      {"line break", "Zm9v\nYmFy", std::nullopt},
      {"CRLF at the end", "Zm9v\r\n", std::nullopt},
      {"space", "Zm9v YmFy", std::nullopt},
      {"data URL prefix", "data:application/pdf;base64,Zm9v", std::nullopt},
      {"URL-safe alphabet", "-_-_", std::nullopt},
      {"padding in the middle", "Zg==Zm9v", std::nullopt},
      {"too much padding", "Zm9v====", std::nullopt},
      {"padding only", "====", std::nullopt},
      {"three padding chars", "Z===", std::nullopt},
      {"padding then a letter", "Zg=v", std::nullopt},
      {"non-canonical bits in a one-byte group", "Zh==", std::nullopt},
      {"non-canonical bits in a two-byte group", "Zm9=", std::nullopt},
      {"NUL character", std::string("Zm9\0", 4), std::nullopt},
      {"non-ASCII", "Zm9\xc3\xa1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
    EXPECT_EQ(base64_decoded_size(c.text),
              c.bytes ? std::optional<std::size_t>(c.bytes->size()) : std::nullopt);
  }
}

TEST(Base64, EncodeAndDecodeRoundTripEveryLengthAndByte) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << "length " << length;
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("f"), "Zg==");
}

}  // namespace

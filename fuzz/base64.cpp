// The strict Base64 decoder with any text.
//
// Whatever it accepts must encode back to exactly the same text (so no two
// texts decode to the same bytes and nothing lenient slips through), the size
// it predicts must be the size it decodes, and the input read as bytes must
// survive encoding and decoding unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz_check.hpp"

using namespace kelvara_vort::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto decoded = base64_decode(input);
  auto decoded_size = base64_decoded_size(input);
  FUZZ_CHECK(decoded.has_value() == decoded_size.has_value());
  if (decoded) {
    FUZZ_CHECK(*decoded_size == decoded->size());
    FUZZ_CHECK(base64_encode(*decoded) == input);
  }

  std::string encoded = base64_encode(input);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  auto back = base64_decode(encoded);
  FUZZ_CHECK(back && *back == input);
  FUZZ_CHECK(base64_decoded_size(encoded) == size);
  return 0;
}

// How many times slower a sanitizer build runs what a timed test measures:
// AddressSanitizer and ThreadSanitizer check every memory access, and the
// programs a test starts are built the same way. A bound meant to catch a
// cost that grows with the square of the input is multiplied by it.
#pragma once

namespace vort_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace vort_test

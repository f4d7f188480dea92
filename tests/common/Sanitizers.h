// Whether the code under test runs with AddressSanitizer. Its runtime needs
// descriptors, threads and memory of its own (the leak check at exit starts a
// thread, the symbolizer opens files), so tests that use up a resource on
// purpose cannot tell its failures from the code's there. Shared by every test area.
#pragma once

namespace vztest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace vztest

// Skips the test under AddressSanitizer, saying which resource it uses up.
#define VZ_SKIP_UNDER_ASAN(resource)                                                                      \
  do {                                                                                                    \
    if (vztest::kUnderAddressSanitizer)                                                                   \
      GTEST_SKIP() << "uses up " resource ", which AddressSanitizer's runtime needs too; run without it"; \
  } while (0)

#pragma once
// Upper time limits in tests. A limit is there to catch a fault (a call that
// blocks, a time-out that is not applied, a wait that never ends), not to
// measure speed: that is what the benchmarks do. Under AddressSanitizer and
// UndefinedBehaviorSanitizer, or on a small machine (TAVIK_SLOW_MACHINE set
// and not "0"), the same code runs a few times slower, so there the limits
// grow by SLOW_FACTOR.
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace test_time {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

inline constexpr int SLOW_FACTOR = 3;

inline bool slow_build() {
  static const bool slow = [] {
    const char* v = std::getenv("TAVIK_SLOW_MACHINE");
    return SANITIZED || (v && *v && std::strcmp(v, "0") != 0);
  }();
  return slow;
}

}  // namespace test_time

// `base_ms` on a plain build, SLOW_FACTOR times that on a slow one.
inline long long time_limit_ms(long long base_ms) {
  return test_time::slow_build() ? base_ms * test_time::SLOW_FACTOR : base_ms;
}

inline std::chrono::milliseconds time_limit(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(time_limit_ms(base.count()));
}

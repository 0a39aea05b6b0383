#pragma once

// Whether this code is built with AddressSanitizer or ThreadSanitizer, whose
// runtimes make it run several times slower, keep freed memory resident and
// start each thread with set-up work of their own. Tests whose bounds follow
// time or memory give them a sanitizer's form where they would measure the
// sanitizer rather than the code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LORVANE_SANITIZER_BUILD 1
#else
#define LORVANE_SANITIZER_BUILD 0
#endif

namespace lorvane::testing {

inline constexpr bool sanitizerBuild = LORVANE_SANITIZER_BUILD;

#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitizerBuild = true;
#else
inline constexpr bool threadSanitizerBuild = false;
#endif

}  // namespace lorvane::testing

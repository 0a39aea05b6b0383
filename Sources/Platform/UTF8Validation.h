#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// The text as well-formed UTF-8: each maximal ill-formed subsequence (a stray
// continuation byte, a truncated or overlong form, a surrogate, a code point
// past U+10FFFF) becomes one U+FFFD; well-formed sequences are kept as they are.
std::string wellFormedUTF8(std::string_view text);

}  // namespace platform

#pragma once

#include <string_view>

namespace platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

}  // namespace platform

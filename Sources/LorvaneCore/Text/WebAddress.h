#pragma once

#include <string_view>

namespace lorvane {

// Whether the text is an address the program's HTTP clients can use: libcurl's
// URL parser takes it as an absolute URL with the scheme "http" or "https" (any
// letter case) and a host, and it holds no blanks or control characters. The
// one check behind the language-model configuration and the settings' readiness.
bool isWebAddress(std::string_view text);

}  // namespace lorvane

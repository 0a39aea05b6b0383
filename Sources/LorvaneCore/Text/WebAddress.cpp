#include "LorvaneCore/Text/WebAddress.h"

#include "Platform/Http/URLParsing.h"

#include <algorithm>

namespace lorvane {

bool isWebAddress(std::string_view text) {
    // The URL parser forgives some blanks and control characters; an address
    // the user typed with them is not taken as meant.
    const bool hasBlankOrControl = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
    if (hasBlankOrControl) return false;
    const auto parsed = platform::http::parseURL(std::string(text));
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

}  // namespace lorvane

#include "LorvaneCore/Text/WebAddress.h"

#include <algorithm>
#include <cctype>

namespace lorvane {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

bool isWebAddress(std::string_view text) {
    size_t schemeLength = 0;
    if (startsWithIgnoringCase(text, "https://"))
        schemeLength = 8;
    else if (startsWithIgnoringCase(text, "http://"))
        schemeLength = 7;
    else
        return false;
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        }))
        return false;
    const std::string_view rest = text.substr(schemeLength);
    const size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, hostEnd);
    const size_t at = authority.rfind('@');
    const std::string_view hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !hostAndPort.empty() && hostAndPort.front() != ':';
}

}  // namespace lorvane

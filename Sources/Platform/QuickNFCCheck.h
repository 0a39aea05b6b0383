#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The form C quick check, for code that looks up many cuts of one text and
// wants to skip normalising those already in form C (defined with the other
// normalisation in UnicodeText.cpp).
namespace platform {

// A code point's part in the quick check: whether form C keeps it as it is
// wherever it stands ("yes"), and its canonical combining class. Text whose
// code points are all allowed, with the nonzero classes never falling between
// neighbours, is in form C.
struct QuickNFCProperties {
    bool allowed = true;
    uint8_t combiningClass = 0;
};
QuickNFCProperties quickNFCProperties(char32_t codePoint);

// The length in bytes of the longest prefix that the quick check alone shows
// to be in form C. Every shorter prefix ending at a code point is in form C
// too. Stops at malformed UTF-8. Allocates nothing.
size_t quickNFCPrefixLength(std::string_view text);

}  // namespace platform

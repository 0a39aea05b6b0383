/*
 * Checks and compares dotted version strings and builds an update archive's address.
 * isValidVersion wants exactly three dot-separated pieces, each made only of characters with a
 * Unicode numeric type. isNewer instead skips empty pieces, reads the rest as signed 64-bit
 * numbers and compares them position by position, with missing positions counting as 0. The two
 * rules differ: a piece of non-ASCII digits passes isValidVersion but reads as 0 in isNewer.
 */
#include "LorvaneCore/Update/UpdateInstaller.h"

#include <charconv>
#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace lorvane::UpdateInstaller {

namespace {

// Pieces between dots, empty ones kept.
std::vector<std::string_view> piecesOf(std::string_view text) {
    // Example: "1..2." splits into "1", "", "2", "" and an empty text into one empty piece, so
    // isValidVersion can count the pieces as they are written.
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return pieces;
        text.remove_prefix(dot + 1);
    }
}

bool isNumericPiece(std::string_view piece) {
    // The length must fit the int32_t index that U8_NEXT works with.
    if (piece.empty() || piece.size() > INT32_MAX) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    const int32_t length = static_cast<int32_t>(piece.size());
    int32_t index = 0;
    while (index < length) {
        UChar32 character;
        U8_NEXT(bytes, index, length, character);
        // U8_NEXT moves the index past one code point and gives a negative value for ill-formed
        // UTF-8.
        if (character < 0) return false;
        // Signs, letters and spaces have no numeric type, so "+1.2.3" is not a valid version even
        // though numberOf accepts a sign.
        if (u_getIntPropertyValue(character, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

// An optional sign, then ASCII digits; anything else, or an overflow, is 0.
int64_t numberOf(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    // Read as unsigned so that the most negative number still fits.
    uint64_t magnitude = 0;
    // from_chars reports an error above 2^64-1, and that is turned into 0 here.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
        // Example: "-9223372036854775808" gives a magnitude of 2^63, which has no positive
        // int64_t, so it maps straight to INT64_MIN; smaller magnitudes are negated after the
        // cast.
        return magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return 0;
    return static_cast<int64_t>(magnitude);
}

std::vector<int64_t> numbersOf(std::string_view version) {
    std::vector<int64_t> numbers;
    for (std::string_view piece : piecesOf(version)) {
        // Because empty pieces are dropped, "1..2" compares like "1.2".
        if (!piece.empty()) numbers.push_back(numberOf(piece));
    }
    return numbers;
}

}  // namespace

bool isValidVersion(std::string_view version) {
    const auto pieces = piecesOf(version);
    if (pieces.size() != 3) return false;
    for (std::string_view piece : pieces) {
        if (!isNumericPiece(piece)) return false;
    }
    return true;
}

bool isNewer(std::string_view candidate, std::string_view reference) {
    const auto left = numbersOf(candidate);
    const auto right = numbersOf(reference);
    // Example: "1.2.1" against "1.2" compares 1 with 0 in the third place and is newer; "1.2.0"
    // against "1.2" is equal all the way through, so it is not newer.
    for (size_t index = 0; index < std::max(left.size(), right.size()); ++index) {
        const int64_t a = index < left.size() ? left[index] : 0;
        const int64_t b = index < right.size() ? right[index] : 0;
        if (a != b) return a > b;
    }
    return false;
}

std::string updateArchiveURL(std::string_view version, const std::string& channelPage) {
    // channelPage is used as it stands, so it must already end in its separator; version "1.2.3"
    // adds "Lorvane-1.2.3.zip" with no escaping.
    return channelPage + "Lorvane-" + std::string(version) + ".zip";
}

}  // namespace lorvane::UpdateInstaller

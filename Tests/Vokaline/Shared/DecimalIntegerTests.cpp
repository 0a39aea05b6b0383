/*
 * Checks parseWholeFloat against std::strtof over decimal, hexadecimal, infinite, NaN and
 * malformed texts. Both must give the same accept-or-refuse answer and, for numbers, the same
 * bits. A second pass covers texts that strtof would take but that a whole-text parse must refuse.
 */
#include "Vokaline/Shared/DecimalInteger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

using vokaline::parseWholeFloat;

namespace {

// The C library's reading of the whole text, or none when some is left over.
std::optional<float> libraryValue(const std::string& text) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // Anything left unread, such as the ".3" of "1.2.3", counts as a refusal, so the two parsers
    // are only compared on readings of the whole text.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Compares the bit patterns, so 0 and -0 count as different, which an == test would miss.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ParseWholeFloat, ReadsEveryFormAsTheCLibraryDoes) {
    // Plain decimals take a quicker path than the rest; both must round alike.
    const char* const texts[] = {"0",
                                 "-0",
                                 "1",
                                 "-1.0",
                                 "0.1",
                                 "-2.5e-3",
                                 "1E+2",
                                 ".5",
                                 "5.",
                                 "3.4028234e38",
                                 "-3.4028235e38",
                                 "1.17549435e-38",
                                 "1e-45",
                                 "7e-46",
                                 "1.00000005960464477539",
                                 "1.0000000596046448",
                                 "0.30000001192092896",
                                 "16777217",
                                 "123456789012345678901234567890",
                                 "1e39",
                                 "-1e39",
                                 "1e-50",
                                 "+1.5",
                                 "0x1p3",
                                 "-0X1.8P-1",
                                 "inf",
                                 "-Infinity",
                                 "nan",
                                 "NAN(12)",
                                 "1e",
                                 "1.2.3",
                                 "--1",
                                 "1,5",
                                 "0x",
                                 "e5",
                                 "."};
    for (const std::string text : texts) {
        const std::optional<float> expected = libraryValue(text);
        const std::optional<float> parsed = parseWholeFloat(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (!expected) continue;
        // NaN never equals itself, so for NaN only the kind of value is checked, not its bits.
        if (std::isnan(*expected))
            EXPECT_TRUE(std::isnan(*parsed)) << text;
        else
            EXPECT_TRUE(sameBits(*parsed, *expected)) << text << ": " << *parsed << " vs " << *expected;
    }
    // These stay out of the table because libraryValue would accept them. strtof skips leading
    // whitespace. For "" it reads nothing and leaves end at the start, which is also the end of
    // the empty text, so libraryValue would return 0.
    for (const char* refused : {"", " 1", "\t1", "1 ", "1\n"}) EXPECT_EQ(parseWholeFloat(refused), std::nullopt);
    // The length of 3 keeps the embedded NUL, so the text is "1", NUL, "2". A parser that stops at
    // the NUL would see only "1".
    EXPECT_EQ(parseWholeFloat(std::string("1\0"
                                          "2",
                                          3)),
              std::nullopt);
}

/*
 * Checks PhonemeChunker::chunk, which splits text into pieces no longer than a character limit, in
 * three ways: a table of hand-worked cases, a randomised property check, and argument validation.
 * The table pins where cuts fall: at the last white space or boundary punctuation inside each
 * window, with the punctuation kept at the end of its piece and a hard cut where no boundary
 * exists. Lengths count user-perceived characters, so "e" plus a combining accent, or a CRLF pair,
 * counts once.
 */
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Shared/PhonemeChunker.h"

#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
using Pieces = std::vector<std::string>;

// Trace of "ab cd,efghijk" at 10: the window "ab cd,efgh" ends its last boundary at the comma,
// giving "ab cd," and then "efghijk", which fits. With no punctuation the last boundary is the
// space, giving "ab" and "cd,efghijk".
TEST(PhonemeChunker, CutsAtTheLastBoundaryOfEachWindow) {
    const PhonemeChunker::CharacterSet& punctuation = PhonemeChunker::defaultBoundaryPunctuation();
    // An empty set leaves white space as the only place to cut.
    const PhonemeChunker::CharacterSet none;
    struct Case {
        std::string text;
        int maxLength;
        // Held by reference, so each case must bind to a set that outlives the vector, as
        // punctuation and none do.
        const PhonemeChunker::CharacterSet& boundaries;
        Pieces expected;
    };
    // In "abcd,   efgh ijklmn" at 5, the comma ends the first window and stays in its piece. The
    // spaces after it are skipped, "efgh " cuts at its space, and "ijklmn" has no boundary so it
    // is cut hard after five characters.
    const std::vector<Case> cases = {
        {"", 10, punctuation, {}},
        {"   ", 10, punctuation, {}},
        {" ab, cd. e", 10, punctuation, {"ab, cd. e"}},  // fits whole, boundaries and all
        {"abcd, efgh ijkl", 10, punctuation, {"abcd,", "efgh ijkl"}},
        {"abcdefgh,ijklmnop", 10, punctuation, {"abcdefgh,", "ijklmnop"}},
        {std::string(600, 'a'), 510, punctuation, {std::string(510, 'a'), std::string(90, 'a')}},
        {",abcdefgh", 5, punctuation, {",abcd", "efgh"}},  // the window's first character is no cut
        {"abcd,efgh", 5, punctuation, {"abcd,", "efgh"}},  // its last one is, and stays in the piece
        {"ab cd,efghijk", 10, punctuation, {"ab cd,", "efghijk"}},
        {"ab cd,efghijk", 10, none, {"ab", "cd,efghijk"}},  // white space only
        {"ab\u2014cdefghij", 5, punctuation, {"ab\u2014", "cdefg", "hij"}},
        {"   abcdefgh", 5, punctuation, {"abcde", "fgh"}},  // leading white space never starts a piece
        {"abcd,   efgh ijklmn", 5, punctuation, {"abcd,", "efgh", "ijklm", "n"}},
        {"ab\r\ncdefg", 3, punctuation, {"ab", "cde", "fg"}},  // a line break is one character
        {"e\u0301e\u0301e\u0301e\u0301", 3, punctuation, {"e\u0301e\u0301e\u0301", "e\u0301"}},
        {"a", 1, punctuation, {"a"}},
        {"ab c", 1, punctuation, {"a", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength, c.boundaries), c.expected)
            << "'" << c.text << "' max " << c.maxLength;
}

TEST(PhonemeChunker, PiecesKeepEveryCharacterButWhiteSpaceWithinTheLimit) {
    const std::vector<std::string> alphabet = {"a", "ə", "ˈ", "ɪ", " ", " ", ",", ".", "\u2026", "e\u0301", "\n"};
    // A fixed seed makes the random text the same on every run, so a failure can be reproduced.
    std::mt19937 generator(7);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    // Drops every character whose first scalar is white space or a newline, so the comparison
    // ignores the spaces that trimming removes at each cut.
    const auto withoutWhitespace = [](const std::string& text) {
        std::string kept;
        for (std::string_view character : platform::splitIntoCharacters(text))
            if (!platform::isWhitespaceOrNewline(platform::firstScalar(character))) kept += character;
        return kept;
    };
    // A limit of 1 forces a cut at every character, and 30 lets most pieces end on a boundary.
    for (int maxLength : {1, 2, 7, 30}) {
        std::string text;
        for (int i = 0; i < 400; ++i) text += alphabet[pick(generator)];
        std::string joined;
        for (const std::string& piece :
             PhonemeChunker::chunk(text, maxLength, PhonemeChunker::defaultBoundaryPunctuation())) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(platform::characterCount(piece), static_cast<size_t>(maxLength));
            // A piece equal to its trimmed form has no white space at either end.
            EXPECT_EQ(platform::trimmedWhitespaceAndNewlines(piece), piece);
            joined += piece;
        }
        // If characters were lost or duplicated, the joined pieces would differ from the input
        // once spaces are removed on both sides.
        EXPECT_EQ(withoutWhitespace(joined), withoutWhitespace(text)) << maxLength;
    }
}

// The default set has exactly these eight strings, and a limit of zero or below must throw
// invalid_argument.
TEST(PhonemeChunker, DefaultBoundariesAndLimitsBelowOne) {
    EXPECT_EQ(PhonemeChunker::defaultBoundaryPunctuation(),
              (PhonemeChunker::CharacterSet{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"}));
    for (int limit : {0, -3}) {
        try {
            PhonemeChunker::chunk("abc", limit, {});
            ADD_FAILURE() << "no error for " << limit;
        } catch (const std::invalid_argument& error) {
            // The message must contain the limit in decimal, for example "-3".
            EXPECT_NE(std::string(error.what()).find(std::to_string(limit)), std::string::npos) << error.what();
        }
    }
}

/*
 * Checks escapedControlCharacters and oneLineText, which make text safe to show on one line.
 * Control characters, C1 controls and the line and paragraph separators become backslash escapes,
 * and bytes that are not valid UTF-8 become \xNN. oneLineText also cuts the text at a bound
 * measured in characters and appends an ellipsis.
 */
#include "LorvaneCore/Text/OneLineText.h"

#include <gtest/gtest.h>

using namespace lorvane;

TEST(OneLineText, ControlCharactersAndSeparatorsAreEscaped) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // A no-break space and a zero-width space pass through unescaped, and a backslash already in
    // the text is left as it is.
    const Case cases[] = {
        {"Ann Lee — ёж 🚀 \\n", "Ann Lee — ёж 🚀 \\n"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x1B[31mred\x7F", "\\u001B[31mred\\u007F"},
        {"c1 \u0085 \u009B end", "c1 \\u0085 \\u009B end"},
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"bad \xFF byte, cut \xD0", "bad \\xFF byte, cut \\xD0"},
        {"\u00A0\u200B", "\u00A0\u200B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapedControlCharacters(c.text), c.escaped) << c.text;
        EXPECT_EQ(oneLineText(c.text), c.escaped) << c.text;
    }
}

// The cut happens before escaping. With bound 2, "a\nb\nc" keeps "a" and the newline, which then
// shows as "\n". Three hundred "я" keep two of them. Text exactly at the bound gets no ellipsis.
TEST(OneLineText, LongTextIsCutAtTheBoundWithAnEllipsis) {
    struct Case {
        std::string text;
        std::size_t bound;
        std::string shown;
    };
    std::string cyrillic;
    for (int i = 0; i < 300; ++i) cyrillic += "я";
    const Case cases[] = {
        {std::string(256, 'a'), 256, std::string(256, 'a')},
        {std::string(257, 'a'), 256, std::string(256, 'a').append("…")},
        {std::string(65536, 'a'), 256, std::string(256, 'a').append("…")},
        {cyrillic, 2, "яя…"},
        {"a\nb\nc", 2, "a\\n…"},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(oneLineText(c.text, c.bound), c.shown) << c.text.substr(0, 20);
    // The bound counts the text's own characters, not the escapes they become.
    EXPECT_EQ(escapedControlCharacters(std::string(65536, '\n')).size(), 2u * 65536);
}

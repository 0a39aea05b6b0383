/*
 * Table tests for two text helpers: `initials` builds a badge label from a chat name, and
 * `isNetworkFailure` sorts a bot error message into network or other. Initials take the first
 * grapheme of each of the first two space-separated words, upper-cased in full, with "?" for a
 * blank name. Network failures are recognised by marker phrases in any letter case.
 */
#include "Lorvane/UI/Onboarding/Initials.h"
#include "Lorvane/UI/Onboarding/TelegramNetworkFailure.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Only the space character separates words. A tab stays inside a word, and "ß" upper-cases to
// "SS", so "ßa yb" gives three letters.
TEST(Initials, FirstGraphemesOfTheFirstTwoBlankSeparatedPiecesUpperCased) {
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"рабочий чат", "РЧ"},
        {"notes", "N"},
        {"sound  check list", "SC"},
        {"école ouverte", "ÉO"},
        {"", "?"},
        {"   ", "?"},
        {"  trailing and leading  ", "TA"},
        // Full upper-casing: one letter may become two.
        {"ßa yb", "SSY"},
        // Tabs are ordinary characters, not separators.
        {"tab\tname end", "TE"},
        // A decomposed accent stays with its letter.
        {"e\u0301cole x", "E\u0301X"},
        // An emoji sequence is one grapheme.
        {"👩‍💻 dev", "👩‍💻D"},
        {"🇷🇺flag", "🇷🇺"},
        {"& <b>", "&<"},
    };
    for (const auto& c : cases) EXPECT_EQ(initials(c.name), c.expected) << c.name;
}

// "disconnected" is a false case: it mentions connection but does not count as a network failure.
TEST(TelegramNetworkFailure, TheMarkersDecideWhateverTheirLetterCase) {
    const struct {
        std::string message;
        bool isNetwork;
    } cases[] = {
        {"Нет связи с Telegram: timeout", true},
        {"НЕТ СВЯЗИ С TELEGRAM: Не удалось подключиться к серверу", true},
        {"CONNECTION refused", true},
        {"The request Timed Out.", true},
        {"Вышло Время ожидания", true},
        {"disconnected", false},
        {"Токен бота не подошёл", false},
        {"Не задан токен бота", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isNetworkFailure(c.message), c.isNetwork) << c.message;
}

}  // namespace
}  // namespace lorvane

#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>

using namespace vokaline;
using Int32Ids = std::vector<std::int32_t>;

TEST(StyleTTS2TextCleaner, SymbolsSitAtTheirFixedIds) {
    const std::vector<std::string>& symbols = StyleTTS2TextCleaner::symbols();
    ASSERT_EQ(symbols.size(), 177u);
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "$"},   {1, ";"},   {3, ","},   {9, "—"},   {15, "”"},        {16, " "},  {17, "A"},  {42, "Z"},
        {43, "a"},  {68, "z"},  {69, "ɑ"},  {70, "ɐ"},  {72, "æ"},        {83, "ə"},  {86, "ɛ"},  {102, "ɪ"},
        {112, "ŋ"}, {119, "θ"}, {123, "ɹ"}, {131, "ʃ"}, {133, "ʧ"},       {135, "ʊ"}, {138, "ʌ"}, {147, "ʒ"},
        {156, "ˈ"}, {157, "ˌ"}, {158, "ː"}, {173, "↘"}, {174, "'\u0329"}, {175, "'"}, {176, "ᵻ"},
    };
    for (const auto& [id, symbol] : cases) {
        EXPECT_EQ(symbols[id], symbol) << id;
        EXPECT_EQ(StyleTTS2TextCleaner::encode(symbol, false), Int32Ids{id}) << id;
    }
    // No symbol occurs twice, so each one encodes to its own position.
    for (size_t id = 0; id < symbols.size(); ++id)
        EXPECT_EQ(StyleTTS2TextCleaner::encode(symbols[id], false), Int32Ids{static_cast<std::int32_t>(id)}) << id;
}

TEST(StyleTTS2TextCleaner, EncodesCharactersAndDropsTheRest) {
    const std::vector<std::tuple<std::string, bool, Int32Ids>> cases = {
        {"", true, {0}},
        {"", false, {}},
        {"hə", true, {0, 50, 83}},
        {"a1b", true, {0, 43, 44}},       // the digit has no symbol
        {"a b", false, {43, 16, 44}},     // the space is a symbol
        {"'\u0329'", false, {174, 175}},  // apostrophe with the vertical line, then a lone apostrophe
        {"c\u0327", false, {78}},         // decomposed: the same character as "ç"
        {"\u00E7", false, {78}},
        {"a\u0301b", false, {44}},  // "a" carrying a mark no symbol has is dropped whole
        {"ɪ\u0303ə", false, {83}},
        {"x\xFFy", false, {66, 67}},  // a malformed byte matches nothing
        {"😀ɹ\u2019ᵻ", false, {123, 176}},
    };
    for (const auto& [text, pad, ids] : cases) EXPECT_EQ(StyleTTS2TextCleaner::encode(text, pad), ids) << text;
}

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The StyleTTS2 symbol table: 177 symbols, each a user-perceived character,
// whose position is its token id.
namespace vokaline::StyleTTS2TextCleaner {

inline constexpr std::string_view padSymbol = "$";
inline constexpr int vocabularySize = 177;

// The punctuation symbols (ids 1 … 16, the space last), each one character.
const std::vector<std::string>& punctuation();

// Every symbol in id order: the pad, the punctuation, A–Z, a–z, then the IPA
// symbols.
const std::vector<std::string>& symbols();

// The token ids of the text's characters, after [0] when `prependPad` is set.
// A character matches a symbol when the two are canonically equivalent;
// characters that match none are dropped. Never fails; malformed UTF-8 reads
// as U+FFFD, which matches nothing.
std::vector<std::int32_t> encode(std::string_view text, bool prependPad);

}  // namespace vokaline::StyleTTS2TextCleaner

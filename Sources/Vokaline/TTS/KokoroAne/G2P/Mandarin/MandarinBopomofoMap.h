#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The Mandarin voices' phoneme alphabet: a syllable is the bopomofo letter of
// its initial, one symbol for its whole final, ㄦ for erhua and a tone digit.
namespace vokaline::MandarinBopomofoMap {

using SymbolMap = std::map<std::string, std::string, std::less<>>;

// The 21 initials and the 38 finals (in the spelling encode produces: "ii"
// after z, c, s; "iii" after zh, ch, sh, r; "v" for ü) to their symbols.
const SymbolMap& initialMap();
const SymbolMap& finalMap();
// The 15 characters that pass through the Mandarin front end as punctuation.
const std::set<std::string, std::less<>>& allowedPunctuation();

// The syllable (lower-case toneless pinyin, "v" for ü) written in the
// alphabet, the tone as a digit when it is 1–5; none when the base is empty
// or its final has no symbol.
std::optional<std::string> encode(std::string_view base, int tone, bool erhua);

}  // namespace vokaline::MandarinBopomofoMap

#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include <cstdint>
#include <string>
#include <vector>

// Small Mandarin data files written the way the hub serves them.
namespace lorvane::testing::mandarin {

inline std::string u32(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// A count byte, then each text with its length byte.
inline std::string texts(const std::vector<std::string>& list) {
    std::string bytes(1, static_cast<char>(list.size()));
    for (const auto& text : list) bytes += static_cast<char>(text.size()) + text;
    return bytes;
}

// One record of "pinyin_single.bin".
inline std::string single(std::uint32_t codePoint, const std::vector<std::string>& readings) {
    return u32(codePoint) + texts(readings);
}

// One record of "pinyin_phrases.bin".
inline std::string phrase(const std::string& text, const std::vector<std::string>& readings) {
    return std::string{static_cast<char>(text.size() & 0xFF), static_cast<char>(text.size() >> 8)} + text +
           texts(readings);
}

// 你 好 (hǎo, hào) 行 (xíng, háng) 长 (zhǎng, cháng) 不 一 儿 北 京 银, and 略 read "luè",
// which the alphabet cannot write.
inline std::string singlesFile() {
    return single(U'你', {"n\u01D0"}) + single(U'好', {"h\u01CEo", "h\u00E0o"}) +
           single(U'行', {"x\u00EDng", "h\u00E1ng"}) + single(U'长', {"zh\u01CEng", "ch\u00E1ng"}) +
           single(U'不', {"b\u00F9"}) + single(U'一', {"y\u012B"}) + single(U'儿', {"\u00E9r"}) +
           single(U'北', {"b\u011Bi"}) + single(U'京', {"j\u012Bng"}) + single(U'银', {"y\u00EDn"}) +
           single(U'略', {"lu\u00E8"});
}

// 你好, 北京, 银行.
inline std::string phrasesFile() {
    return phrase("你好", {"n\u01D0", "h\u01CEo"}) + phrase("北京", {"b\u011Bi", "j\u012Bng"}) +
           phrase("银行", {"y\u00EDn", "h\u00E1ng"});
}

// Tables that favour two-character words.
inline vokaline::MandarinJiebaHmmTables hmmTables() {
    vokaline::MandarinJiebaHmmTables::Emission emit;
    for (const char32_t character : {U'你', U'好', U'行', U'长'}) emit[character] = {-1, -2, -1, -3};
    return vokaline::MandarinJiebaHmmTables({-0.5, -1e30, -1e30, -1.5},
                                            {{{-1e30, -1.0, -0.5, -1e30},
                                              {-1e30, -1.0, -0.5, -1e30},
                                              {-0.5, -1e30, -1e30, -1.0},
                                              {-0.5, -1e30, -1e30, -1.0}}},
                                            emit);
}

}  // namespace lorvane::testing::mandarin

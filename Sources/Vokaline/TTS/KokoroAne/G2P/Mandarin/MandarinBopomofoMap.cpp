/*
 * Turns a toneless pinyin syllable into the voices' symbol string. Zero-initial spellings are
 * first rewritten as bare finals, and the initial is then peeled off by first matching prefix. The
 * rest is respelled to the table's conventions, both parts are looked up in the two symbol tables,
 * and erhua and the tone digit are appended. The tables and the punctuation set are function-local
 * statics built on first call; the lexicon code and the G2P code here read them to check tokens
 * and to detect punctuation.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"

#include <array>

namespace vokaline::MandarinBopomofoMap {

namespace {

// Two-letter initials first, so that "zh" is not read as "z".
constexpr std::array<std::string_view, 21> initials = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                       "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

// Syllables without an initial, as the finals they stand for.
const std::map<std::string_view, std::string_view>& zeroInitialForms() {
    // Built once on first call. The keys and values point at string literals, so the string_view
    // pairs stay valid for the program's life.
    static const std::map<std::string_view, std::string_view> forms = {
        {"yi", "i"},      {"ya", "ia"},     {"ye", "ie"},    {"yao", "iao"},   {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"},    {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},    {"wa", "ua"},
        {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},  {"wan", "uan"},   {"wen", "uen"}, {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},      {"yue", "ve"},   {"yuan", "van"},  {"yun", "vn"}};
    return forms;
}

}  // namespace

// Its keys are exactly the 21 spellings of the initials array. encode dereferences find(initial)
// without checking for end, so an initial added there must be added here too.
const SymbolMap& initialMap() {
    static const SymbolMap map = {
        {"b", "\u3105"}, {"p", "\u3106"}, {"m", "\u3107"},  {"f", "\u3108"},  {"d", "\u3109"},  {"t", "\u310A"},
        {"n", "\u310B"}, {"l", "\u310C"}, {"g", "\u310D"},  {"k", "\u310E"},  {"h", "\u310F"},  {"j", "\u3110"},
        {"q", "\u3111"}, {"x", "\u3112"}, {"zh", "\u3113"}, {"ch", "\u3114"}, {"sh", "\u3115"}, {"r", "\u3116"},
        {"z", "\u3117"}, {"c", "\u3118"}, {"s", "\u3119"}};
    return map;
}

// Keys use encode's respelled forms, so a bare "ui" with no initial misses and encode returns
// none. encode also dereferences the "er" entry unchecked for erhua.
const SymbolMap& finalMap() {
    static const SymbolMap map = {
        {"a", "\u311A"},    {"o", "\u311B"},    {"e", "\u311C"},   {"ie", "\u311D"},  {"ai", "\u311E"},
        {"ei", "\u311F"},   {"ao", "\u3120"},   {"ou", "\u3121"},  {"an", "\u3122"},  {"en", "\u3123"},
        {"ang", "\u3124"},  {"eng", "\u3125"},  {"er", "\u3126"},  {"i", "\u3127"},   {"u", "\u3128"},
        {"v", "\u3129"},    {"ii", "\u312D"},   {"iii", "\u5341"}, {"ve", "\u6708"},  {"ia", "\u538B"},
        {"ian", "\u8A00"},  {"iang", "\u9633"}, {"iao", "\u8981"}, {"in", "\u9634"},  {"ing", "\u5E94"},
        {"iong", "\u7528"}, {"iou", "\u53C8"},  {"ong", "\u4E2D"}, {"ua", "\u7A75"},  {"uai", "\u5916"},
        {"uan", "\u4E07"},  {"uang", "\u738B"}, {"uei", "\u4E3A"}, {"uen", "\u6587"}, {"ueng", "\u74EE"},
        {"uo", "\u6211"},   {"van", "\u5143"},  {"vn", "\u4E91"}};
    return map;
}

// std::less<> lets contains and find take a string_view without building a std::string.
const std::set<std::string, std::less<>>& allowedPunctuation() {
    static const std::set<std::string, std::less<>> characters = {
        ";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
    return characters;
}

// Trace for "zhi", tone 4: no zero-initial form, so the initial is "zh" and the final "i" becomes
// "iii". The output is the "zh" symbol, then the "iii" symbol, then '4'.
std::optional<std::string> encode(std::string_view base, int tone, bool erhua) {
    if (base.empty()) return std::nullopt;
    // Only whole syllables are rewritten. For example, "you" becomes "iou", which starts with no
    // initial, so it is then read as a final alone.
    if (const auto form = zeroInitialForms().find(base); form != zeroInitialForms().end()) base = form->second;

    std::string_view initial;
    // The first prefix that matches wins, which is why the array lists "zh", "ch" and "sh" before
    // "z", "c" and "s". A base that starts with none of them keeps an empty initial.
    for (const std::string_view candidate : initials) {
        if (base.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    // A base that is only an initial, such as "zh", leaves an empty final, and the output is the
    // initial's symbol alone.
    std::string final(base.substr(initial.size()));
    if (final == "i") {
        if (initial == "z" || initial == "c" || initial == "s") final = "ii";
        if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
    }
    // After j, q or x a written "u" is ü. For example, "juan" becomes "jvan" and is looked up as
    // "van"; "xue" becomes "xve" and is looked up as "ve".
    if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';

    std::string output;
    if (!initial.empty()) {
        // Contracted spellings are expanded only after an initial. For example, "gui" gives "uei",
        // "dun" gives "uen" and "liu" gives "iou". This keeps the lookup keys in one spelling.
        if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
        else if (final == "iu")
            final = "iou";
        output = initialMap().find(initial)->second;
    }
    if (!final.empty()) {
        const auto symbol = finalMap().find(final);
        if (symbol == finalMap().end()) return std::nullopt;
        output += symbol->second;
    }
    // The erhua symbol goes after the final and before the tone digit.
    if (erhua) output += finalMap().find("er")->second;
    // A tone outside 1–5 adds no digit, and the syllable is still encoded.
    if (tone >= 1 && tone <= 5) output += static_cast<char>('0' + tone);
    if (output.empty()) return std::nullopt;
    return output;
}

}  // namespace vokaline::MandarinBopomofoMap

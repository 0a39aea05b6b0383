/*
 * Forwards text to a native normalization library whose functions are found by name in the running
 * process. Every call falls back to the input text when a function is absent or returns null.
 * Sentence normalization first collapses spacing around spoken symbol words, then picks the best
 * sentence entry point available. Returned strings are copied into std::string and handed back to
 * the library's free function, so no library memory escapes.
 */
#include "Vokaline/ITN/TextNormalizer.h"

#include "Platform/UTF8Validation.h"

#include <algorithm>
#include <array>
#include <dlfcn.h>
#include <string_view>
#include <vector>

namespace vokaline {

namespace {

template <class Function>
Function lookUp(void* scope, const char* name) {
    // dlsym returns null for an absent symbol, and callers test each pointer before use.
    return reinterpret_cast<Function>(dlsym(scope, name));
}

// Words the library may read as symbols ("dot" → "."); runs of spaces around
// them are collapsed before sentence normalization.
bool isAmbiguousWord(std::string_view word) {
    static constexpr std::array<std::string_view, 9> words = {"period", "dash", "colon", "pipe",   "slash",
                                                              "dot",    "plus", "hash",  "percent"};
    // The word is compared whole, after ASCII lower-casing; "Dot" matches, but "dots" does not.
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(words.begin(), words.end(), lower) != words.end();
}

// Splits on single spaces and drops empty pieces. Only when some piece is an ambiguous word is the
// text rejoined with single spaces; for example, "3  dot  5" becomes "3 dot 5". Leading and
// trailing spaces go too, but tabs are not split on.
std::string filterAmbiguousWords(const std::string& text) {
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    while (true) {
        const size_t space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    // Text without such a word is returned byte for byte, keeping its spacing.
    if (std::none_of(pieces.begin(), pieces.end(), isAmbiguousWord)) return text;
    std::string joined;
    for (const auto piece : pieces) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    // A function-local static, so the first call from any thread builds it once and later calls
    // share it.
    static TextNormalizer normalizer;
    return normalizer;
}

TextNormalizer::TextNormalizer() {
    // The process's own global scope; it stays open for the process's lifetime.
    void* scope = dlopen(nullptr, RTLD_NOW | RTLD_GLOBAL);
    // Without a process handle, or without any of the three core symbols below, every pointer
    // stays null and available_ stays false.
    if (scope == nullptr) return;
    const auto normalize = lookUp<NormalizeFunction>(scope, "nemo_normalize");
    const auto freeString = lookUp<FreeFunction>(scope, "nemo_free_string");
    const auto version = lookUp<VersionFunction>(scope, "nemo_version");
    if (normalize == nullptr || freeString == nullptr || version == nullptr) return;
    nemoNormalize_ = normalize;
    nemoFreeString_ = freeString;
    nemoVersion_ = version;
    // The sentence, span and rule functions are optional; each may stay null while available_ is
    // true.
    nemoNormalizeSentence_ = lookUp<NormalizeFunction>(scope, "nemo_normalize_sentence");
    nemoNormalizeSentenceMaxSpan_ = lookUp<NormalizeWithSpanFunction>(scope, "nemo_normalize_sentence_with_max_span");
    nemoAddRule_ = lookUp<AddRuleFunction>(scope, "nemo_add_rule");
    nemoRemoveRule_ = lookUp<RemoveRuleFunction>(scope, "nemo_remove_rule");
    nemoClearRules_ = lookUp<ClearRulesFunction>(scope, "nemo_clear_rules");
    nemoRuleCount_ = lookUp<RuleCountFunction>(scope, "nemo_rule_count");
    available_ = true;
}

std::optional<std::string> TextNormalizer::take(char* answer) const {
    if (answer == nullptr) return std::nullopt;
    // The answer is copied, with invalid UTF-8 replaced, before it is released, because the
    // library owns the buffer until nemo_free_string.
    std::string copy = platform::wellFormedUTF8(answer);
    nemoFreeString_(answer);
    return copy;
}

std::string TextNormalizer::normalize(const std::string& text) const {
    if (!available_ || nemoNormalize_ == nullptr || nemoFreeString_ == nullptr) return text;
    // Word-level normalization with no ambiguous-word filtering; a null answer returns the input.
    return take(nemoNormalize_(text.c_str())).value_or(text);
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const { return sentence(text, std::nullopt); }

std::string TextNormalizer::normalizeSentence(const std::string& text, uint32_t maxSpanTokens) const {
    return sentence(text, maxSpanTokens);
}

std::string TextNormalizer::sentence(const std::string& text, const std::optional<uint32_t>& maxSpanTokens) const {
    if (!available_) return text;
    const std::string filtered = filterAmbiguousWords(text);
    if (nemoFreeString_ == nullptr) return filtered;
    char* answer;
    // The span limit is honoured only when its function exists. Otherwise the plain sentence
    // function, then plain normalize, are tried, and the filtered text is the last resort.
    if (maxSpanTokens && nemoNormalizeSentenceMaxSpan_ != nullptr)
        answer = nemoNormalizeSentenceMaxSpan_(filtered.c_str(), *maxSpanTokens);
    else if (nemoNormalizeSentence_ != nullptr)
        answer = nemoNormalizeSentence_(filtered.c_str());
    else if (nemoNormalize_ != nullptr)
        answer = nemoNormalize_(filtered.c_str());
    else
        return filtered;
    return take(answer).value_or(filtered);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    std::string text = normalizeSentence(result.text);
    // Equal text returns the original result with its metrics kept.
    if (text == result.text) return result;
    ASRResult normalized = result;
    normalized.text = std::move(text);
    normalized.performanceMetrics.reset();
    return normalized;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    // Each rule call does nothing, or reports false or 0, when the library lacks that function.
    if (nemoAddRule_ != nullptr) nemoAddRule_(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const {
    // True only when the library returns a nonzero value.
    return nemoRemoveRule_ != nullptr && nemoRemoveRule_(spoken.c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    if (nemoClearRules_ != nullptr) nemoClearRules_();
}

int64_t TextNormalizer::ruleCount() const {
    return nemoRuleCount_ != nullptr ? static_cast<int64_t>(nemoRuleCount_()) : 0;
}

std::optional<std::string> TextNormalizer::version() const {
    if (!available_ || nemoVersion_ == nullptr) return std::nullopt;
    // The version string is copied but never passed to nemo_free_string, unlike normalizing
    // answers.
    const char* version = nemoVersion_();
    if (version == nullptr) return std::nullopt;
    return std::string(version);
}

}  // namespace vokaline

#pragma once

#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vokaline {

// Optional inverse text normalization through a native library whose "nemo_*"
// functions are looked up in the running process when a normalizer is made.
// Without them every text passes through unchanged and the rule operations do
// nothing. Strings cross the boundary as NUL-terminated UTF-8; a string the
// library returns from a normalizing call is copied (invalid UTF-8 replaced) and
// released with "nemo_free_string".
class TextNormalizer {
public:
    // One instance, made on first use.
    static TextNormalizer& shared();

    TextNormalizer();

    bool isNativeAvailable() const { return available_; }

    std::string normalize(const std::string& text) const;
    // Drops runs of spaces when the text holds an ambiguous spoken symbol word
    // ("percent", "dot"…), then prefers the sentence function.
    std::string normalizeSentence(const std::string& text) const;
    std::string normalizeSentence(const std::string& text, uint32_t maxSpanTokens) const;
    // The result with its text sentence-normalized; a changed text drops the metrics.
    ASRResult normalize(const ASRResult& result) const;

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    int64_t ruleCount() const;
    std::optional<std::string> version() const;

private:
    using NormalizeFunction = char* (*)(const char*);
    using NormalizeWithSpanFunction = char* (*)(const char*, uint32_t);
    using FreeFunction = void (*)(char*);
    using AddRuleFunction = void (*)(const char*, const char*);
    using RemoveRuleFunction = int32_t (*)(const char*);
    using ClearRulesFunction = void (*)();
    using RuleCountFunction = uint32_t (*)();
    using VersionFunction = const char* (*)();

    std::string sentence(const std::string& text, const std::optional<uint32_t>& maxSpanTokens) const;
    // The library's answer copied and released; none for a null answer.
    std::optional<std::string> take(char* answer) const;

    AppLogger logger_{"Vokaline", "ITN"};
    bool available_ = false;
    NormalizeFunction nemoNormalize_ = nullptr;
    NormalizeFunction nemoNormalizeSentence_ = nullptr;
    NormalizeWithSpanFunction nemoNormalizeSentenceMaxSpan_ = nullptr;
    FreeFunction nemoFreeString_ = nullptr;
    AddRuleFunction nemoAddRule_ = nullptr;
    RemoveRuleFunction nemoRemoveRule_ = nullptr;
    ClearRulesFunction nemoClearRules_ = nullptr;
    RuleCountFunction nemoRuleCount_ = nullptr;
    VersionFunction nemoVersion_ = nullptr;
};

}  // namespace vokaline

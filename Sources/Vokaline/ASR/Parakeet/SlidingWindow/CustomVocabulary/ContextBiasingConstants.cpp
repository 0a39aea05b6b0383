/*
 * Reads the tunable defaults of context biasing from the process environment and picks the
 * rescorer's settings by vocabulary size. Each default getter reads its variable through a typed
 * parser that turns an unset or unparsable value into none, so the caller's fallback applies.
 * Nothing is cached, so a changed environment is seen on the next call.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/DecimalInteger.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vokaline {

namespace {

// The variable's value, looked up exactly as named (case-sensitive).
std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::optional<int64_t> envInt(const char* name) {
    const auto value = environmentValue(name);
    return value ? parseDecimalInteger(*value) : std::nullopt;
}

std::optional<float> envFloat(const char* name) {
    const auto value = environmentValue(name);
    return value ? parseWholeFloat(*value) : std::nullopt;
}

std::optional<bool> envBool(const char* name) {
    const auto value = environmentValue(name);
    if (!value) return std::nullopt;
    // Lower-cased first, so "TRUE" and "On" count; surrounding spaces are not trimmed, so " yes"
    // matches neither list and falls back.
    const std::string lower = platform::lowercasedLocaleIndependent(*value);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

}  // namespace

int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    // A pivot that is set but is not a whole decimal integer falls back to 1, just like an unset
    // one.
    return envInt("VOKALINE_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("VOKALINE_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("VOKALINE_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("VOKALINE_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool("VOKALINE_SPOTTER_RESCUE").value_or(true);
}

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(int64_t vocabSize) {
    // The comparisons are strict: 101 terms give 0.6, 100 give 0.55, and 10 give 0.5.
    if (vocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {0.5f, 4.5f};
}

}  // namespace vokaline

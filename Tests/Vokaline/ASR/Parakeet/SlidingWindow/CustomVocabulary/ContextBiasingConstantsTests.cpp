/*
 * Checks ContextBiasingConstants. Static assertions pin the declared types, the fixed values are
 * compared one by one, and the vocabulary-size tiers of rescorerConfig are tested. Five settings
 * come from environment variables, each with its own parsing rules and fallback, and each is read
 * again on every call. A decimal-comma locale must not change how numbers parse.
 */
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using Constants = ContextBiasingConstants;

namespace {

// These fail at compile time if a constant changes type, for example from double to float.
static_assert(std::is_same_v<decltype(Constants::defaultMarginSeconds), const double>);
static_assert(std::is_same_v<decltype(Constants::defaultMinSimilarity), const float>);
static_assert(std::is_same_v<decltype(Constants::bkTreeMaxDistance), const int64_t>);
static_assert(std::is_same_v<decltype(Constants::useBkTree), const bool>);

TEST(ContextBiasingConstants, FixedValues) {
    EXPECT_EQ(Constants::wildcardTokenId, -1);
    EXPECT_EQ(Constants::defaultBlankId, 1024);
    EXPECT_EQ(Constants::defaultMinSpotterScore, -15.0f);
    EXPECT_EQ(Constants::defaultMinVocabCtcScore, -12.0f);
    EXPECT_EQ(Constants::ctcTemperature, 1.0f);
    EXPECT_EQ(Constants::blankBias, 0.0f);
    EXPECT_EQ(Constants::minSimilarityFloor, 0.5f);
    EXPECT_EQ(Constants::defaultMinSimilarity, 0.52f);
    EXPECT_EQ(Constants::defaultMinCombinedConfidence, 0.54f);
    EXPECT_EQ(Constants::lengthRatioThreshold, 0.75f);
    EXPECT_EQ(Constants::shortWordSimilarity, 0.8f);
    EXPECT_EQ(Constants::stopwordSpanSimilarity, 0.85f);
    EXPECT_EQ(Constants::defaultCbw, 3.0f);
    EXPECT_EQ(Constants::defaultAlpha, 0.5f);
    EXPECT_EQ(Constants::defaultMarginSeconds, 0.1);
    EXPECT_EQ(Constants::largeVocabThreshold, 10);
    EXPECT_EQ(Constants::extraLargeVocabThreshold, 100);
    EXPECT_EQ(Constants::baselineTokenCountForThreshold, 3);
    EXPECT_EQ(Constants::thresholdRelaxationPerToken, 1.0f);
    EXPECT_EQ(Constants::defaultReferenceTokenCount, 3);
    EXPECT_TRUE(Constants::defaultUseAdaptiveThresholds);
    EXPECT_EQ(Constants::shortWordMaxLength, 4);
    EXPECT_FALSE(Constants::useBkTree);
    EXPECT_EQ(Constants::bkTreeMaxDistance, 3);
}

TEST(ContextBiasingConstants, RescorerSettingsByVocabularySize) {
    struct Case {
        int64_t size;
        float minSimilarity;
    };
    for (const auto& [size, minSimilarity] :
         std::vector<Case>{{0, 0.5f}, {-5, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}}) {
        const auto config = Constants::rescorerConfig(size);
        EXPECT_EQ(config.minSimilarity, minSimilarity) << size;
        EXPECT_EQ(config.cbw, 4.5f) << size;
    }
}

// What each setting reads for one value of its variable (none: unset).
struct EnvironmentCase {
    const char* variable;
    std::optional<std::string> value;
    double expected;  // the integer, float or Boolean read, as a double; NaN for NaN
};

// Any name not listed falls through to the rescue flag, read as 1 or 0.
double settingOf(const std::string& variable) {
    if (variable == "VOKALINE_CBW_TAPER_PIVOT") return static_cast<double>(Constants::defaultShortTermCbwTaperPivot());
    if (variable == "VOKALINE_CBW_TAPER_EXP") return Constants::defaultShortTermCbwTaperExponent();
    if (variable == "VOKALINE_SPOTTER_MIN_SIM") return Constants::defaultSpotterRescueMinSimilarity();
    if (variable == "VOKALINE_SPOTTER_MIN_SIM_MULTI") return Constants::defaultSpotterRescueMultiWordMinSimilarity();
    return Constants::defaultSpotterRescueEnabled() ? 1.0 : 0.0;
}

TEST(ContextBiasingConstants, EnvironmentSettingsAndTheirFallbacks) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const char* pivot = "VOKALINE_CBW_TAPER_PIVOT";
    const char* exponent = "VOKALINE_CBW_TAPER_EXP";
    const char* single = "VOKALINE_SPOTTER_MIN_SIM";
    const char* multi = "VOKALINE_SPOTTER_MIN_SIM_MULTI";
    const char* rescue = "VOKALINE_SPOTTER_RESCUE";
    // The pivot accepts only a complete signed integer within int64 range, so
    // "9223372036854775808", one past the maximum, falls back to 1. The exponent accepts a
    // complete float, including exponent, hex, inf and nan forms, and falls back to 2. The
    // similarities fall back to 0, and "0.7" reads as the float 0.7f widened to double. The rescue
    // flag recognises true, yes, on and 1, and off, no, 0 and false, in any case. Anything else,
    // or an unset variable, leaves rescue enabled.
    const std::vector<EnvironmentCase> cases = {
        {pivot, "+7", 7},
        {pivot, "-2", -2},
        {pivot, "-9223372036854775808", static_cast<double>(std::numeric_limits<int64_t>::min())},
        {pivot, " 7", 1},
        {pivot, "7 ", 1},
        {pivot, "1.5", 1},
        {pivot, "4.0", 1},
        {pivot, "+", 1},
        {pivot, "-", 1},
        {pivot, "+-1", 1},
        {pivot, "", 1},
        {pivot, "9223372036854775808", 1},
        {pivot, std::nullopt, 1},
        {exponent, "1.5", 1.5},
        {exponent, "1e1", 10.0},
        {exponent, "+1.5", 1.5},
        {exponent, "0x1p3", 8.0},
        {exponent, "inf", inf},
        {exponent, "nan", nan},
        {exponent, " 1.5", 2.0},
        {exponent, "\t1.5", 2.0},
        {exponent, "1.5x", 2.0},
        {exponent, "1,5", 2.0},
        {exponent, "1.5 ", 2.0},
        {exponent, "", 2.0},
        {exponent, std::nullopt, 2.0},
        {single, "0.7", 0.7f},
        {single, "0.7 ", 0.0},
        {single, std::nullopt, 0.0},
        {multi, "-0.25", -0.25},
        {multi, "x", 0.0},
        {multi, std::nullopt, 0.0},
        {rescue, "true", 1},
        {rescue, "YES", 1},
        {rescue, "On", 1},
        {rescue, "1", 1},
        {rescue, "off", 0},
        {rescue, "No", 0},
        {rescue, "0", 0},
        {rescue, "FALSE", 0},
        {rescue, "maybe", 1},
        {rescue, " true", 1},
        {rescue, " off", 1},
        {rescue, "", 1},
        {rescue, std::nullopt, 1},
    };
    for (const auto& [variable, value, expected] : cases) {
        // The scope sets or unsets the variable for this case only.
        ScopedEnvironment environment(variable, value);
        const double read = settingOf(variable);
        const std::string label = std::string(variable) + "=" + (value ? "\"" + *value + "\"" : "unset");
        // NaN never compares equal, so that case is checked with isnan instead.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(read)) << label;
        else
            EXPECT_EQ(read, expected) << label;
    }
    // The names are looked up exactly, with case.
    ScopedEnvironment lowerCase("vokaline_cbw_taper_pivot", "5");
    EXPECT_EQ(Constants::defaultShortTermCbwTaperPivot(), 1);
}

TEST(ContextBiasingConstants, EveryReadSeesTheEnvironmentAsItIsNow) {
    ScopedEnvironment exponent("VOKALINE_CBW_TAPER_EXP", "3");
    EXPECT_EQ(Constants::defaultShortTermCbwTaperExponent(), 3.0f);
    // Changing the variable inside the scope shows that no earlier read was cached.
    setenv("VOKALINE_CBW_TAPER_EXP", "4.5", 1);
    EXPECT_EQ(Constants::defaultShortTermCbwTaperExponent(), 4.5f);
    unsetenv("VOKALINE_CBW_TAPER_EXP");
    // Unsetting it brings back the fallback of 2.0 at once.
    EXPECT_EQ(Constants::defaultShortTermCbwTaperExponent(), 2.0f);
}

// Sets LC_ALL to a locale that writes "1,5" for one and a half (an installed
// one, else one compiled into a temporary folder) and restores it at the end.
class DecimalCommaLocale {
public:
    // Saves the current LC_ALL name for the destructor, then tries installed locales. Failing
    // that, it compiles one with localedef into the temporary folder and points LOCPATH there. If
    // every attempt fails, active() returns false.
    DecimalCommaLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name)) return;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        locPath_.emplace("LOCPATH", folder_.path().string());
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // The destructor body runs before the members are destroyed, so the locale is restored before
    // LOCPATH is reset and the folder is removed.
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    // True only when the C library's decimal point is now a comma.
    bool active() const { return std::localeconv()->decimal_point == std::string(","); }

private:
    std::string saved_;
    TemporaryFolder folder_;
    std::optional<ScopedEnvironment> locPath_;
};

TEST(ContextBiasingConstants, NumbersReadTheSameUnderADecimalCommaLocale) {
    DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale can be installed or compiled here";
    ScopedEnvironment exponent("VOKALINE_CBW_TAPER_EXP", "1.5");
    // "1.5" still parses under a comma locale, so the reading does not depend on the locale.
    EXPECT_EQ(Constants::defaultShortTermCbwTaperExponent(), 1.5f);
    ScopedEnvironment similarity("VOKALINE_SPOTTER_MIN_SIM", "0,5");
    // "0,5" is rejected and the fallback of 0 is returned, even though this locale writes one half
    // that way.
    EXPECT_EQ(Constants::defaultSpotterRescueMinSimilarity(), 0.0f);
}

}  // namespace

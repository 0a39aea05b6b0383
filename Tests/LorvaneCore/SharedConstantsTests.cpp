/*
 * Pins the exact values of shared constants and small shared helpers: the built-in spelling rules,
 * the transcription-language menu and its raw values, timecode and byte-count formatting, ASR
 * timing clamping and JSON, correction decoding and the default speech-model profile. Most checks
 * compare literal strings or numbers, so changing any of these values means changing the test too.
 */
#include "LorvaneCore/Shared/ASRTimingBreakdown.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/SpeechModelProfile.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Shared/TranscriptionLanguage.h"
#include "LorvaneCore/Text/BuiltInSpellings.h"
#include "LorvaneCore/Text/TranscriptCorrection.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include <gtest/gtest.h>

using namespace lorvane;

TEST(Constants, HaveTheirValues) {
    EXPECT_EQ(SAMPLE_RATE, 16000.0);
    EXPECT_STREQ(APP_SUPPORT_DIR_NAME, "Lorvane");
    EXPECT_STREQ(TRANSCRIPTS_DIR_NAME, "Transcripts");
    EXPECT_EQ(MAX_TRANSCRIPT_CORRECTIONS, 512);
    EXPECT_EQ(MAX_TRANSCRIPT_CORRECTION_SOURCE_BYTES, 512);
    EXPECT_EQ(MAX_TRANSCRIPT_CORRECTION_REPLACEMENT_BYTES, 4096);
    // The sum is 1,006,632,960 bytes, and the estimate checked below is 482,344,960 bytes, so the
    // headroom is 524,288,000 bytes, which is 500 × 1,048,576.
    EXPECT_EQ(MODEL_DOWNLOAD_HEADROOM_BYTES + estimatedDownloadBytes(SpeechModelProfile::multilingualV3),
              1'006'632'960);
    EXPECT_EQ(MAX_SKIPPED_UPDATE_VERSIONS, 20);
}

TEST(BuiltInSpellings, HoldAllRulesInOrderWithUniqueLowerCaseSources) {
    const auto& rules = BuiltInSpellings::all();
    // The count, both ends and rule 8 are fixed, so rules can be neither added nor reordered
    // without updating this test.
    ASSERT_EQ(rules.size(), 239u);
    EXPECT_EQ(rules.front(), (TranscriptCorrection{"javascript", "JavaScript"}));
    EXPECT_EQ(rules.back(), (TranscriptCorrection{"b2c", "B2C"}));
    EXPECT_EQ(rules[8], (TranscriptCorrection{"c sharp", "C#"}));
    std::set<std::string> sources;
    for (const auto& rule : rules) {
        // insert returns false for a source already seen, which flags a duplicate.
        EXPECT_TRUE(sources.insert(rule.source).second) << rule.source;
        for (char c : rule.source)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') << rule.source;
        EXPECT_EQ(rule.source.find("  "), std::string::npos);
    }
}

TEST(TranscriptionLanguage, MenuOrderAndTitlesAreExact) {
    std::vector<std::string> raw;
    for (auto language : transcriptionLanguageMenuOrder()) raw.emplace_back(rawValue(language));
    // Raw values are lower-case codes, with "auto" for the automatic choice at the head of the
    // menu.
    EXPECT_EQ(raw, (std::vector<std::string>{"auto", "ru", "en", "uk", "be", "bg", "sr", "es", "fr", "de", "it", "pt",
                                             "ro", "pl", "cs", "sk", "sl", "hr", "bs"}));
    // A title names the script, then a dash, then the language, both in the interface language;
    // the automatic entry has a title of its own.
    EXPECT_EQ(transcriptionLanguageMenuTitle(TranscriptionLanguage::automatic, InterfaceLanguage::russian),
              "Авто — смешанная речь");
    EXPECT_EQ(transcriptionLanguageMenuTitle(TranscriptionLanguage::automatic, InterfaceLanguage::english),
              "Auto — mixed speech");
    EXPECT_EQ(transcriptionLanguageMenuTitle(TranscriptionLanguage::russian, InterfaceLanguage::russian),
              "Кириллица — русский");
    EXPECT_EQ(transcriptionLanguageMenuTitle(TranscriptionLanguage::english, InterfaceLanguage::english),
              "Latin — English");
    EXPECT_EQ(transcriptionLanguageMenuTitle(TranscriptionLanguage::serbian, InterfaceLanguage::english),
              "Cyrillic — Serbian");
    EXPECT_EQ(transcriptionLanguageMenuTitle(TranscriptionLanguage::czech, InterfaceLanguage::russian),
              "Латиница — чешский");
}

TEST(TranscriptionLanguage, RawValuesAndSpeechPackageLanguages) {
    for (auto language : allTranscriptionLanguages) {
        // Every language round-trips through its raw value. All but automatic map to a package
        // language with the same raw value and a matching Cyrillic flag.
        EXPECT_EQ(transcriptionLanguageFromRawValue(rawValue(language)), language);
        const auto mapped = vokalineLanguage(language);
        if (language == TranscriptionLanguage::automatic) {
            EXPECT_FALSE(mapped.has_value());
        } else {
            ASSERT_TRUE(mapped.has_value()) << rawValue(language);
            EXPECT_EQ(vokaline::rawValue(*mapped), rawValue(language));
            EXPECT_EQ(vokaline::script(*mapped) == vokaline::Script::cyrillic,
                      isCyrillicTranscriptionLanguage(language));
        }
    }
    // Parsing is case-sensitive, and a code outside the list yields no value.
    EXPECT_FALSE(transcriptionLanguageFromRawValue("RU").has_value());
    EXPECT_FALSE(transcriptionLanguageFromRawValue("el").has_value());
}

TEST(Timecode, ReadingTimecodes) {
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds round to the nearest whole, with halves rounding up. So 59.5 gives 1:00, and 3599.5
    // rounds to 3600, the first value that shows an hour field. Negative, NaN and infinite input
    // all read as 0:00.
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {{0, "0:00"},
                 {59.4, "0:59"},
                 {59.5, "1:00"},
                 {-5, "0:00"},
                 {std::nan(""), "0:00"},
                 {inf, "0:00"},
                 {-inf, "0:00"},
                 {3599.4, "59:59"},
                 {3599.5, "1:00:00"},
                 {36000, "10:00:00"},
                 {3723, "1:02:03"},
                 // Too large to count in whole seconds: treated like infinity.
                 {1e19, "0:00"},
                 {1e300, "0:00"},
                 {1e18, "277777777777777:46:40"}};
    // 1e18 s is 277,777,777,777,777 hours with 2800 s left over, which shows as 46:40; the hour
    // field has no two-digit cap.
    for (const auto& c : cases) EXPECT_EQ(formatTimecode(c.seconds), c.expected) << c.seconds;
}

TEST(Timecode, SubtitleTimecodes) {
    // Subtitle times round to milliseconds, so 1.9996 becomes 2.000. Hours keep at least two
    // digits and grow past them, so 360000 s gives 100. The caller picks the millisecond
    // separator.
    EXPECT_EQ(formatSubtitleTimecode(1.9996, ","), "00:00:02,000");
    EXPECT_EQ(formatSubtitleTimecode(3723.004, "."), "01:02:03.004");
    EXPECT_EQ(formatSubtitleTimecode(360000, ","), "100:00:00,000");
    // Negative, NaN and huge input give all zeros, as with plain timecodes.
    EXPECT_EQ(formatSubtitleTimecode(-1, ","), "00:00:00,000");
    EXPECT_EQ(formatSubtitleTimecode(std::nan(""), "."), "00:00:00.000");
    EXPECT_EQ(formatSubtitleTimecode(0.5, ","), "00:00:00,500");
    EXPECT_EQ(formatSubtitleTimecode(1e300, ","), "00:00:00,000");
}

TEST(Timecode, ByteCountsFollowTheInterfaceLanguageWhateverTheLocale) {
    struct Case {
        std::uint64_t bytes;
        const char* russian;
        const char* english;
    };
    // Sizes are decimal units with one decimal place, dropped when it is zero. So 20,971,521 bytes
    // is 20.97, shown as 21, and 482,344,960 is 482.3. 999,960,000 rounds to 1000 yet stays in
    // megabytes, while 2,500,000,000 is 2.5 GB. Russian uses a decimal comma and English a point.
    const Case cases[] = {
        {20'971'521, "21 МБ", "21 MB"},    {482'344'960, "482,3 МБ", "482.3 MB"}, {999'960'000, "1000 МБ", "1000 MB"},
        {460'000'000, "460 МБ", "460 MB"}, {2'500'000'000, "2,5 ГБ", "2.5 GB"},   {0, "0 МБ", "0 MB"},
    };
    // Each case repeats under three LANG values; only the interface-language argument may change
    // the text.
    for (const char* locale : {"C.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8"}) {
        lorvane::testing::ScopedEnvironment lang("LANG", locale);
        for (const Case& c : cases) {
            EXPECT_EQ(formattedByteCount(c.bytes, InterfaceLanguage::russian), c.russian) << locale;
            EXPECT_EQ(formattedByteCount(c.bytes, InterfaceLanguage::english), c.english) << locale;
        }
    }
}

TEST(ASRTimingBreakdown, ClampsBadPartsAndNeverReportsNegativeOverhead) {
    // The expected overheads fit subtracting the second, third and fifth parts from the first: 10
    // − 1 − 2 − 3 = 4, while 10 − 1 − 2 − 8 = −1 is reported as 0.
    const ASRTimingBreakdown negative(10, 1, 2, 30, 8);
    EXPECT_EQ(negative.frameworkOverheadSeconds(), 0);
    const ASRTimingBreakdown positive(10, 1, 2, 30, 3);
    EXPECT_EQ(positive.frameworkOverheadSeconds(), 4);
    // A negative, NaN or infinite part reads back as 0.
    const ASRTimingBreakdown bad(-1, std::nan(""), std::numeric_limits<double>::infinity(), 1, 1);
    EXPECT_EQ(bad.totalSeconds(), 0);
    EXPECT_EQ(bad.workerQueueSeconds(), 0);
    EXPECT_EQ(bad.decoderPreparationSeconds(), 0);
    EXPECT_EQ(ASRTimingBreakdown::fromJSON(positive.toJSON()), positive);
    auto missing = positive.toJSON();
    missing.erase("vokalineCallSeconds");
    // Every key is required: dropping vokalineCallSeconds makes decoding throw.
    EXPECT_THROW(ASRTimingBreakdown::fromJSON(missing), platform::DecodingError);
}

TEST(TranscriptCorrection, JSONNeedsBothKeys) {
    const TranscriptCorrection rule{"api", "API"};
    EXPECT_EQ(TranscriptCorrection::fromJSON(rule.toJSON()), rule);
    try {
        // The second argument is the key-path prefix, and the missing key is reported under it.
        TranscriptCorrection::fromJSON(nlohmann::json{{"source", "x"}}, "corrections[3]");
        FAIL();
    } catch (const platform::DecodingError& error) {
        EXPECT_EQ(error.keyPath(), "corrections[3].replacement");
    }
    // A source of the wrong JSON type is also a decoding error.
    EXPECT_THROW(TranscriptCorrection::fromJSON(nlohmann::json{{"source", 1}, {"replacement", "x"}}),
                 platform::DecodingError);
}

TEST(SpeechModelProfile, Properties) {
    const auto profile = productionDefaultSpeechModelProfile;
    EXPECT_EQ(rawValue(profile), "multilingual_v3");
    EXPECT_EQ(displayName(profile), "Multilingual (Parakeet TDT v3)");
    EXPECT_EQ(shortName(profile), "Parakeet TDT v3");
    // The size text shows the rounded figure of 460 MB, while the estimate is 482,344,960 bytes.
    EXPECT_EQ(downloadSizeText(profile), "about 460 MB");
    EXPECT_EQ(estimatedDownloadBytes(profile), 482'344'960);
    // An unknown raw value yields no profile.
    EXPECT_FALSE(speechModelProfileFromRawValue("multilingual_v2").has_value());
}

// The model is one shared instance for the life of the process, so every test
// here runs its body in a fresh process, whose temporary HOME it fills first.
#include "Platform/CoreML/MLModelError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/FreshProcess.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/G2P/MultilingualG2PError.h"
#include "Vokaline/TTS/G2P/MultilingualG2PLanguage.h"
#include "Vokaline/TTS/G2P/MultilingualG2PModel.h"
#include "TestPaths.h"
#include "Vokaline/Support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::runInFreshProcess;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::testHome;
using Characters = std::vector<std::string>;
using G2PLanguage = MultilingualG2PLanguage;
namespace fs = std::filesystem;
using lorvane::testing::kokoroModelFolder;

namespace {

// Root of the multilingual fixtures: kokoro holds the echo pair, and Variants holds the altered
// pairs.
const fs::path multilingualG2PFixtures = VOKALINE_MULTILINGUAL_G2P_DIR;

// The fixture's two bundles (the echo pair, or a variant) in the model folder.
void installMultilingualModel(const fs::path& source = multilingualG2PFixtures / "kokoro") {
    // Clearing the folder first keeps bundles of an earlier install out; the recursive copy puts
    // the source's contents straight into the model folder.
    fs::remove_all(kokoroModelFolder());
    fs::create_directories(kokoroModelFolder());
    fs::copy(source, kokoroModelFolder(), fs::copy_options::recursive);
}

// Gives the message of whatever phonemize throws, or "no error" when it returns; the language
// defaults to Spanish.
std::string multilingualPhonemizeFailure(std::string_view word, G2PLanguage language = G2PLanguage::spanish) {
    try {
        MultilingualG2PModel::shared().phonemize(word, language);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Builds the expected list from string literals, one element per character, so a multi-byte
// character such as é stays one element.
Characters characters(std::initializer_list<const char*> list) { return Characters(list.begin(), list.end()); }

}  // namespace

TEST(MultilingualG2PLanguage, MapsCodesAndKokoroVoices) {
    // The prefix wraps the language code in angle brackets, followed by a colon and a space.
    EXPECT_EQ(MultilingualG2PLanguages::prefix(G2PLanguage::spanish), "<spa>: ");
    // Every language survives a round trip through its code, and por-bz is read as Brazilian
    // Portuguese.
    for (const G2PLanguage language : MultilingualG2PLanguages::allCases)
        EXPECT_EQ(MultilingualG2PLanguages::fromCode(MultilingualG2PLanguages::code(language)), language);
    EXPECT_EQ(MultilingualG2PLanguages::fromCode("por-bz"), G2PLanguage::brazilianPortuguese);
    // Codes are matched exactly: upper case, a bare eng, empty text and a trailing space all give
    // nothing.
    for (const char* code : {"ENG-US", "eng", "", "spa "})
        EXPECT_EQ(MultilingualG2PLanguages::fromCode(code), std::nullopt);

    // The voice's first letter picks the language, and the second must be one the code accepts, f
    // or m among these; a single letter, an unknown x, an upper-case A or a second letter x gives
    // nothing, while the two-letter pm reads.
    const std::vector<std::pair<std::string, std::optional<G2PLanguage>>> voices = {
        {"af_heart", G2PLanguage::americanEnglish},
        {"bm_voice", G2PLanguage::britishEnglish},
        {"zf_001", G2PLanguage::mandarinChinese},
        {"pm", G2PLanguage::brazilianPortuguese},
        {"im_nicola", G2PLanguage::italian},
        {"a", std::nullopt},
        {"", std::nullopt},
        {"xf_test", std::nullopt},
        {"Af_heart", std::nullopt},
        {"ax_heart", std::nullopt},
    };
    for (const auto& [voice, language] : voices)
        EXPECT_EQ(MultilingualG2PLanguages::fromKokoroVoice(voice), language) << voice;
}

TEST(MultilingualG2PModel, EchoesTheLanguagePrefixAndWordAsBytes) {
    runInFreshProcess([&] {
        const ScopedEnvironment ci("CI", std::nullopt);
        installMultilingualModel();
        platform::ScopedSystemLogRecorder log;
        // The echo pair returns the encoder's ids (times both masks), spaces dropped.
        EXPECT_EQ(MultilingualG2PModel::shared().phonemize("abc", G2PLanguage::spanish),
                  characters({"<", "s", "p", "a", ">", ":", "a", "b", "c"}));
        // Under Mandarin the prefix is <cmn>:, and é comes back as one element.
        EXPECT_EQ(MultilingualG2PModel::shared().phonemize("né", G2PLanguage::mandarinChinese),
                  characters({"<", "c", "m", "n", ">", ":", "n", "é"}));
        // Exactly one message is logged, naming the folder the pair was loaded from.
        EXPECT_EQ(log->messages("MultilingualG2PModel"),
                  (std::vector<std::string>{"Loaded multilingual G2P CoreML models from " + kokoroModelFolder().string()}));
        EXPECT_EQ(log->entries().front().subsystem, "com.vokaline.tts");
    });
}

namespace {

// An empty failure means the word must read to result, where nullopt counts as no reading;
// otherwise the call must throw that message.
struct MultilingualVariantCase {
    std::string variant;
    std::optional<Characters> result;  // when it reads
    std::string failure;               // when it fails
};

class MultilingualG2PVariant : public testing::TestWithParam<MultilingualVariantCase> {};

}  // namespace

TEST_P(MultilingualG2PVariant, ReadsOrFailsAsItShould) {
    runInFreshProcess([&] {
        const ScopedEnvironment ci("CI", std::nullopt);
        // Each case installs the variant pair in place of the echo pair.
        installMultilingualModel(multilingualG2PFixtures / "Variants" / GetParam().variant);
        // Twice: the instance stays usable for the next word, whatever the first gave.
        for (int word = 0; word < 2; ++word) {
            if (GetParam().failure.empty())
                EXPECT_EQ(MultilingualG2PModel::shared().phonemize("abc", G2PLanguage::spanish), GetParam().result);
            else
                EXPECT_EQ(multilingualPhonemizeFailure("abc"), GetParam().failure);
        }
    });
}

namespace {

// 128 digits cycling from 0 to 9, one per decoder call of the neverEos variant, ending at 7 since
// 127 mod 10 is 7.
Characters neverEosCharacters() {
    Characters digits;
    for (int index = 0; index < 128; ++index) digits.push_back(std::to_string(index % 10));
    return digits;
}

// The two failure texts that several cases below share.
const std::string decoderFailed = "Multilingual G2P decoder prediction failed.";
const std::string encoderFailed = "Multilingual G2P encoder prediction failed.";

}  // namespace

// eosFirst and invalidUtf8 give no reading, spacesOnly gives an empty list rather than nullopt,
// and lineBreak keeps its newline as a character while spaces are dropped.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MultilingualG2PVariant,
    testing::Values(MultilingualVariantCase{"eosFirst", std::nullopt, ""},
                    MultilingualVariantCase{"neverEos", neverEosCharacters(), ""},  // exactly 128 decoder calls
                    MultilingualVariantCase{"specialIds", characters({"a", "b"}), ""},
                    MultilingualVariantCase{"invalidUtf8", std::nullopt, ""},
                    MultilingualVariantCase{"spacesOnly", Characters{}, ""},
                    MultilingualVariantCase{"lineBreak", characters({"a", "\n", "b"}), ""},
                    MultilingualVariantCase{"nanTie", characters({"b"}), ""},
                    MultilingualVariantCase{"float16Padded", characters({"<", "s", "p", "a", ">", ":", "a", "b", "c"}),
                                            ""},
                    MultilingualVariantCase{"noLogits", std::nullopt, decoderFailed},
                    MultilingualVariantCase{"rank2Logits", std::nullopt, decoderFailed},
                    MultilingualVariantCase{"fixedDecoder", std::nullopt, decoderFailed},
                    MultilingualVariantCase{"noHiddenState", std::nullopt, encoderFailed},
                    MultilingualVariantCase{"fixedEncoder", std::nullopt, encoderFailed}),
    [](const testing::TestParamInfo<MultilingualVariantCase>& info) { return info.param.variant; });

TEST(MultilingualG2PModel, MissingOrDamagedBundlesFailUntilThePairIsComplete) {
    runInFreshProcess([&] {
        const ScopedEnvironment ci("CI", std::nullopt);
        // Nothing is installed at first; the encoder is looked for before the decoder, and both
        // entry points must report the same text at each step.
        const fs::path folder = kokoroModelFolder();
        const auto expectFailure = [&](const std::string& description) {
            EXPECT_EQ(multilingualPhonemizeFailure("abc"), description);
            try {
                MultilingualG2PModel::shared().ensureModelsAvailable();
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& error) {
                EXPECT_EQ(error.what(), description);
            }
        };
        expectFailure("Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                      (folder / "MultilingualG2PEncoder.mlmodelc").string());
        fs::create_directories(folder);
        fs::copy(multilingualG2PFixtures / "kokoro" / "MultilingualG2PEncoder.mlmodelc", folder / "MultilingualG2PEncoder.mlmodelc");
        expectFailure("Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " +
                      (folder / "MultilingualG2PDecoder.mlmodelc").string());
        // A bundle the runtime refuses: its own error, unchanged, and the next call loads both again.
        fs::copy(fs::path(VOKALINE_MODEL_BUNDLES_DIR) / "damaged.mlmodelc", folder / "MultilingualG2PDecoder.mlmodelc");
        EXPECT_THROW(MultilingualG2PModel::shared().phonemize("abc", G2PLanguage::spanish), coreml::MLModelError);
        // The whole folder goes and the echo pair is installed fresh; an empty word under Hindi
        // then reads only the prefix <hin>:.
        fs::remove_all(folder);
        installMultilingualModel();
        EXPECT_EQ(MultilingualG2PModel::shared().phonemize("", G2PLanguage::hindi),
                  characters({"<", "h", "i", "n", ">", ":"}));
    });
}

TEST(MultilingualG2PModel, WithCiSetAFailedLoadGivesNothingAndAWarning) {
    runInFreshProcess([&] {
        // CI is present in the environment here, so the missing pair gives nullopt and a warning
        // instead of an error.
        const ScopedEnvironment ci("CI", "");
        platform::ScopedSystemLogRecorder log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MultilingualG2PModel::shared().phonemize("abc", G2PLanguage::spanish), std::nullopt);
        const std::string standardError = testing::internal::GetCapturedStderr();
        EXPECT_NE(standardError.find("[WARN] [Vokaline.MultilingualG2PModel] Multilingual G2P unavailable in CI, "
                                     "returning nil for word: abc"),
                  std::string::npos)
            << standardError;
        // ensureModelsAvailable still throws the model's own error type with CI set.
        EXPECT_THROW(MultilingualG2PModel::shared().ensureModelsAvailable(), MultilingualG2PError);
    });
}

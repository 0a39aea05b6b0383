// The model is one shared instance for the life of the process, so every test
// here runs its body in a fresh process, whose temporary HOME it fills first.
#include "Platform/CoreML/MLModelError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/FreshProcess.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/G2P/G2PModel.h"
#include "Vokaline/TTS/G2P/G2PModelError.h"
#include "TestPaths.h"
#include "Vokaline/Support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::runInFreshProcess;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::testHome;
using lorvane::testing::writeFile;
using Tokens = std::vector<std::string>;
namespace fs = std::filesystem;
using lorvane::testing::kokoroModelFolder;

namespace {

// Root of the English G2P fixtures: its kokoro folder holds the copy model, and its Variants
// folder holds the altered models that the parameterised tests install.
const fs::path englishG2PFixtures = VOKALINE_ENGLISH_G2P_DIR;

// The fixture's three files (the copy model, or a variant) in the model folder.
void installEnglishModel(const fs::path& source = englishG2PFixtures / "kokoro") {
    // Removing the folder first keeps any file of an earlier install out of this one; the
    // recursive copy then puts the source's contents, not the source folder itself, into the model
    // folder.
    fs::remove_all(kokoroModelFolder());
    fs::create_directories(kokoroModelFolder());
    fs::copy(source, kokoroModelFolder(), fs::copy_options::recursive);
}

// Gives the message of whatever phonemize throws, or "no error" when it returns, so a test can
// compare the failure text with one EXPECT_EQ.
std::string phonemizeFailure(std::string_view word) {
    try {
        G2PModel::shared().phonemize(word);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(G2PModel, ReadsWordsThroughTheCopyModel) {
    runInFreshProcess([&] {
        // CI is cleared, because with it set a failed load returns nothing instead of throwing, as
        // the last test in this file shows.
        const ScopedEnvironment ci("CI", std::nullopt);
        installEnglishModel();
        // The recorder starts after the install but before the first phonemize, so it catches the
        // load messages checked below.
        platform::ScopedSystemLogRecorder log;
        // Each case pairs a word with its expected tokens; nullopt means phonemize gives no
        // reading at all, not an empty list.
        const std::vector<std::pair<std::string, std::optional<Tokens>>> cases = {
            {"cab", Tokens{"k", "æ", "b"}},
            {"don't", Tokens{"d", "ɑ", "n", "ʔ", "t"}},
            {"café", Tokens{"k", "æ", "f", "eɪ"}},
            {"cafe\u0301", Tokens{"k", "æ", "f", "eɪ"}},  // either spelling of the accented letter is one key
            {"a?b", Tokens{"æ", "b"}},                    // unknown: sent as unk, which the output drops
            {"aßb", Tokens{"æ", "b"}},                    // an id without a phoneme is dropped
            {"CAB", std::nullopt},                        // the word is read as given: capitals are unknown
            {"", std::nullopt},                           // still runs: [bos, eos] decodes to nothing
            {std::string(70, 'a'), Tokens(64, "æ")},      // at most 64 tokens
        };
        // The word is streamed into the failure message, so a mismatch names the case.
        for (const auto& [word, tokens] : cases) EXPECT_EQ(G2PModel::shared().phonemize(word), tokens) << word;
        // The vocab line is checked on its own and then as the first of exactly two G2PModel
        // messages, vocab before models, which fixes the load order.
        EXPECT_TRUE(log->contains("Loaded G2P vocab (29 graphemes, 34 phonemes)"));
        EXPECT_EQ(log->messages("G2PModel"), (std::vector<std::string>{"Loaded G2P vocab (29 graphemes, 34 phonemes)",
                                                                       "Loaded G2P CoreML models"}));
        // The first entry of the whole log must belong to the tts subsystem.
        EXPECT_EQ(log->entries().front().subsystem, "com.vokaline.tts");
    });
}

// One fixture variant and a word for it: an empty failure means the word must read to tokens;
// otherwise phonemize must throw exactly that message.
struct VariantCase {
    std::string variant;
    std::string word;
    std::optional<Tokens> tokens;  // when it reads
    std::string failure;           // when it fails
};

class G2PModelVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(G2PModelVariant, ReadsOrFailsAsItShould) {
    runInFreshProcess([&] {
        const ScopedEnvironment ci("CI", std::nullopt);
        installEnglishModel(englishG2PFixtures / "Variants" / GetParam().variant);
        if (GetParam().failure.empty())
            EXPECT_EQ(G2PModel::shared().phonemize(GetParam().word), GetParam().tokens);
        else
            EXPECT_EQ(phonemizeFailure(GetParam().word), GetParam().failure);
    });
}

// fixedLength is listed twice, failing on cab in the encoder but reading a, so one variant can
// read one word and fail another; tiesNaN and float16Padded must read cab as the copy model does.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, G2PModelVariant,
    testing::Values(VariantCase{"neverEos", "ab", Tokens(64, "æ"), ""},  // 64 decoder calls, then it stops
                    VariantCase{"tiesNaN", "cab", Tokens{"k", "æ", "b"}, ""},
                    VariantCase{"float16Padded", "cab", Tokens{"k", "æ", "b"}, ""},
                    VariantCase{"noLogits", "cab", std::nullopt, "G2P decoder prediction failed."},
                    VariantCase{"rank2Logits", "cab", std::nullopt, "G2P decoder prediction failed."},
                    VariantCase{"noHiddenStates", "cab", std::nullopt, "G2P encoder prediction failed."},
                    VariantCase{"fixedLength", "cab", std::nullopt, "G2P encoder prediction failed."},
                    VariantCase{"fixedLength", "a", Tokens{"æ"}, ""}),
    [](const testing::TestParamInfo<VariantCase>& info) {
        // Names join variant, outcome and index; the index keeps the two fixedLength cases apart,
        // e.g. fixedLengthFails6 and fixedLengthReads7.
        return info.param.variant + (info.param.failure.empty() ? "Reads" : "Fails") + std::to_string(info.index);
    });

// Graphemes mapped onto the default and the replacement special ids show which ids the model uses.
class G2PModelSpecialIds : public testing::TestWithParam<std::pair<std::string, std::optional<Tokens>>> {};

// The vocab maps x, y, z to ids 40, 41, 42 and p, r to ids 1 and 3; which ids count as special
// decides what is left of xyzpr, and p and r never appear in any expected reading.
TEST_P(G2PModelSpecialIds, OnlyPlainIntegersReplaceTheDefaults) {
    runInFreshProcess([&] {
        const ScopedEnvironment ci("CI", std::nullopt);
        installEnglishModel();
        // The vocab is rewritten after the install, so the copy model runs with this vocabulary;
        // the parameter's text is spliced in just before the closing brace.
        writeFile(kokoroModelFolder() / "g2p_vocab.json",
                  R"({"grapheme_to_id": {"x": 40, "y": 41, "z": 42, "p": 1, "r": 3},
                      "id_to_phoneme": {"1": "B1", "2": "E2", "3": "U3", "40": "B40", "41": "E41", "42": "U42"})" +
                      GetParam().first + "}");
        EXPECT_EQ(G2PModel::shared().phonemize("xyzpr"), GetParam().second) << GetParam().first;
    });
}

// A string, a float and a boolean leave the defaults in place, just as no extra keys do; only
// plain integers 40, 41, 42 take over, and then nothing is left, which phonemize gives as nullopt.
INSTANTIATE_TEST_SUITE_P(
    Vocabularies, G2PModelSpecialIds,
    testing::Values(std::pair{std::string(""), std::optional(Tokens{"B40", "E41", "U42"})},
                    std::pair{std::string(R"(, "bos_token_id": "40", "eos_token_id": 41.0, "unk_token_id": true)"),
                              std::optional(Tokens{"B40", "E41", "U42"})},
                    std::pair{std::string(R"(, "bos_token_id": 40, "eos_token_id": 41, "unk_token_id": 42)"),
                              std::optional<Tokens>()}));

TEST(G2PModel, EachMissingPieceFailsTheLoadUntilTheModelIsComplete) {
    runInFreshProcess([&] {
        const ScopedEnvironment ci("CI", std::nullopt);
        // Nothing is installed yet: the folder starts missing, and each step below adds or mends
        // one piece.
        const fs::path folder = kokoroModelFolder();
        // Both entry points must fail with the same text; ADD_FAILURE fires if
        // ensureModelsAvailable returns instead of throwing.
        const auto expectFailure = [&](const std::string& description) {
            EXPECT_EQ(phonemizeFailure("cab"), description);
            try {
                G2PModel::shared().ensureModelsAvailable();
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& error) {
                EXPECT_EQ(error.what(), description);
            }
        };
        // The vocabulary is looked for before either bundle.
        expectFailure("Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                      (folder / "g2p_vocab.json").string());
        fs::create_directories(folder);
        // A string id, a number where a phoneme is expected, and an id of 4294967296 (2^32, one
        // past the largest 32-bit unsigned value) are each refused as invalid structure.
        writeFile(folder / "g2p_vocab.json", R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})");
        expectFailure("Failed to load G2P g2p_vocab.json: invalid JSON structure");
        writeFile(folder / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": 5}})");
        expectFailure("Failed to load G2P g2p_vocab.json: invalid JSON structure");
        writeFile(folder / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})");
        expectFailure("Failed to load G2P g2p_vocab.json: invalid JSON structure");
        // With the real vocab in place, the encoder bundle is looked for next, and then the
        // decoder.
        fs::copy_file(englishG2PFixtures / "kokoro" / "g2p_vocab.json", folder / "g2p_vocab.json",
                      fs::copy_options::overwrite_existing);
        expectFailure("Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                      (folder / "G2PEncoder.mlmodelc").string());
        fs::copy(englishG2PFixtures / "kokoro" / "G2PEncoder.mlmodelc", folder / "G2PEncoder.mlmodelc");
        expectFailure("Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                      (folder / "G2PDecoder.mlmodelc").string());
        // A bundle the runtime refuses: its own error, unchanged.
        fs::copy(fs::path(VOKALINE_MODEL_BUNDLES_DIR) / "damaged.mlmodelc", folder / "G2PDecoder.mlmodelc");
        EXPECT_THROW(G2PModel::shared().phonemize("cab"), coreml::MLModelError);
        // Swapping in the real decoder lets the very next phonemize load and read cab, so an
        // earlier failed load is not remembered.
        fs::remove_all(folder / "G2PDecoder.mlmodelc");
        fs::copy(englishG2PFixtures / "kokoro" / "G2PDecoder.mlmodelc", folder / "G2PDecoder.mlmodelc");
        EXPECT_EQ(G2PModel::shared().phonemize("cab"), (Tokens{"k", "æ", "b"}));
    });
}

TEST(G2PModel, WithCiSetAFailedLoadGivesNothingAndAWarning) {
    runInFreshProcess([&] {
        // With CI set to true, a failed load turns into nullopt plus a warning, both on standard
        // error and in the system log.
        const ScopedEnvironment ci("CI", "true");
        platform::ScopedSystemLogRecorder log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(G2PModel::shared().phonemize("zyx"), std::nullopt);
        const std::string standardError = testing::internal::GetCapturedStderr();
        EXPECT_NE(standardError.find("[WARN] [Vokaline.G2PModel] G2P unavailable in CI, returning nil for word: zyx"),
                  std::string::npos)
            << standardError;
        EXPECT_TRUE(log->contains("G2P unavailable in CI, returning nil for word: zyx"));
        // ensureModelsAvailable still throws under CI; only phonemize swallows the failure.
        EXPECT_THROW(G2PModel::shared().ensureModelsAvailable(), G2PModelError);
        // The cache folder itself cannot be made: its error is swallowed the same way.
        const fs::path plainFile = testHome() / "plain-file";
        writeFile(plainFile, "not a folder");
        // HOME is pointed below a plain file, so making the cache folder under it fails with a
        // filesystem error rather than a missing-file one.
        const ScopedEnvironment home("HOME", (plainFile / "home").string());
        EXPECT_EQ(G2PModel::shared().phonemize("zyx"), std::nullopt);
        // Here ensureModelsAvailable throws the filesystem error itself, not a G2PModelError.
        EXPECT_THROW(G2PModel::shared().ensureModelsAvailable(), std::filesystem::filesystem_error);
    });
}

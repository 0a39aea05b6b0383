/*
 * Checks the enumerations and constants that describe the Kokoro ANE model sets against literal
 * tables: the three language variants, the seven pipeline stages and the numeric limits. Each
 * table row is compared by position with the library's allCases array, so the order of cases is
 * itself under test. Every raw value must round-trip exactly through fromRawValue. The stage test
 * also ties the stage bundles to the catalogue's list of required CoreML models, so a stage added
 * on only one side fails here.
 */
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneStage.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneVariant.h"

#include <gtest/gtest.h>

using namespace vokaline;
namespace variant = vokaline::kokoro_ane_variant;
namespace stage = vokaline::kokoro_ane_stage;

TEST(KokoroAneVariant, EachVariantNamesItsRepositoryVoiceAndVoiceFolder) {
    struct Row {
        KokoroAneVariant variant;
        std::string rawValue;
        Repo repo;
        std::string folder;
        std::string voice;
        bool voicesSubdir;
    };
    const std::vector<Row> rows = {
        {KokoroAneVariant::english, "english", Repo::kokoroAne, "kokoro-82m-coreml/ANE", "af_heart", false},
        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "zf_001", true},
        {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "jf_alpha", true},
    };
    // The size check comes first and stops the test, so indexing allCases by row position below
    // cannot run past its end.
    ASSERT_EQ(variant::allCases.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        EXPECT_EQ(variant::allCases[index], row.variant);
        EXPECT_EQ(variant::rawValue(row.variant), row.rawValue);
        EXPECT_EQ(variant::fromRawValue(row.rawValue), row.variant);
        EXPECT_EQ(variant::repo(row.variant), row.repo);
        EXPECT_EQ(repo::folderName(variant::repo(row.variant)), row.folder);
        EXPECT_EQ(variant::defaultVoice(row.variant), row.voice);
        EXPECT_EQ(variant::useVoicesSubdir(row.variant), row.voicesSubdir);
    }
    // Raw values match exactly: a different letter case, a leading space, the empty string or
    // another language's short code all yield no variant.
    for (const char* text : {"English", "ENGLISH", " english", "", "zh"})
        EXPECT_EQ(variant::fromRawValue(text), std::nullopt) << text;
}

TEST(KokoroAneStage, StagesInChainOrderWithTheirBundles) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail.mlmodelc"},
    };
    ASSERT_EQ(stage::allCases.size(), rows.size());
    // A set makes the comparison with the catalogue ignore order, while still catching a bundle
    // that is missing from either side.
    std::set<std::string> bundles;
    for (size_t index = 0; index < rows.size(); ++index) {
        const KokoroAneStage each = stage::allCases[index];
        EXPECT_EQ(stage::rawValue(each), rows[index].first);
        EXPECT_EQ(stage::fromRawValue(rows[index].first), each);
        EXPECT_EQ(stage::bundleName(each), rows[index].second);
        bundles.insert(std::string(stage::bundleName(each)));
    }
    EXPECT_EQ(bundles, ModelNames::KokoroAne::requiredCoreMLModels());
    EXPECT_EQ(stage::fromRawValue("Albert"), std::nullopt);
}

TEST(KokoroAneConstants, LimitsAgreeWithEachOther) {
    namespace k = KokoroAneConstants;
    // The input limit exceeds the phoneme limit by exactly two, and the voice pack has one row per
    // phoneme position.
    EXPECT_EQ(k::maxInputTokens, k::maxPhonemeLength + 2);
    EXPECT_EQ(k::voicePackRows, k::maxPhonemeLength);
    EXPECT_EQ(k::voicePackCols, 256);
    EXPECT_EQ(k::bosTokenId, 0);
    EXPECT_EQ(k::eosTokenId, 0);
    EXPECT_EQ(k::sampleRate, 24000);
    EXPECT_EQ(k::maxAcousticFrames, 2000);
    // The Mandarin G2P asset files are fetched from the same remote repository as the Mandarin
    // model set.
    EXPECT_EQ(k::g2pRemoteRepo, repo::remotePath(Repo::kokoroAneZh));
    EXPECT_EQ(k::g2pPinyinSingleRemoteFile, "pinyin_single.bin");
    EXPECT_EQ(k::g2pwPolyphonicCharsRemoteFile, "POLYPHONIC_CHARS.txt");
}

#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Platform/UnicodeText.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/Support/TestHelpers.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinFixtureFiles.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include <gtest/gtest.h>

using namespace vokaline;
using namespace lorvane::testing::mandarin;
namespace fs = std::filesystem;
using lorvane::testing::g2pwFixtures;
using lorvane::testing::repeatedText;

namespace {

std::shared_ptr<const MandarinPinyinDict> dictionary() {
    return std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::parsePhrases(phrasesFile()),
                                                      MandarinPinyinDict::parseSingles(singlesFile()));
}

std::shared_ptr<MandarinG2pwModel> g2pw(const std::string& bundle = "g2pw/g2pw.mlmodelc") {
    return std::make_shared<MandarinG2pwModel>(
        coreml::MLModel::load(g2pwFixtures / bundle,
                              MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly)),
        MandarinBertTokenizer::load(g2pwFixtures / "g2pw/vocab.txt"),
        MandarinPolyphoneCatalog::load(g2pwFixtures / "g2pw/POLYPHONIC_CHARS.txt"));
}

std::string conversionFailure(const MandarinG2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(MandarinG2P, TextBecomesBopomofoWithPunctuationAndUnreadableTextPassedThrough) {
    const MandarinG2P g2p(dictionary(), nullptr, nullptr);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好！", "ㄋㄧ2ㄏㄠ3!"},  // the phrase, sandhi on ni3, no separator
        {"！", "!"},
        {"abc  你\n\t好 ", "abc ㄋㄧ3 ㄏㄠ3"},  // spaces cut the sandhi context
        {"你，好、你。", "ㄋㄧ3,ㄏㄠ3,ㄋㄧ3."},
        {"「你」", "\u201Cㄋㄧ3\u201D"},
        {"你㐀好", "ㄋㄧ3㐀ㄏㄠ3"},  // a character without a reading, as its own literal
        {"不好", "ㄅㄨ4ㄏㄠ3"},
        {"好儿", "ㄏㄠㄦ3"},                                      // erhua
        {"12345678901234567890你", "12345678901234567890ㄋㄧ3"},  // digits the normaliser leaves
        {"你略好", "ㄋㄧ3ㄏㄠ3"},                                 // luè cannot be written and is dropped, after sandhi
        {"你\u0301好", "ㄋㄧ2ㄏㄠ3"},                             // a character is read by its first scalar
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.phonemize(text), expected) << text;

    const std::string empty = "KokoroAne input processing failed: (empty input)";
    EXPECT_EQ(conversionFailure(g2p, ""), empty);
    EXPECT_EQ(conversionFailure(g2p, " \n\u3000"), empty);
    EXPECT_EQ(conversionFailure(g2p, "略"),
              "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '略'");
}

TEST(MandarinG2P, UnencodableReadingsAreDroppedWithAWarning) {
    platform::ScopedSystemLogRecorder log;
    const MandarinG2P g2p(dictionary(), nullptr, nullptr);
    EXPECT_EQ(g2p.phonemize("你略"), "ㄋㄧ3");
    EXPECT_EQ(log->messages("MandarinG2P"),
              std::vector<std::string>{"Mandarin G2P dropped untranslatable syllable 'lue4'"});
}

TEST(MandarinG2P, TheCustomLexiconWinsAndItsPinyinJoinsTheSyllableRun) {
    MandarinG2P g2p(dictionary(), nullptr, nullptr);
    g2p.setCustomLexicon(MandarinCustomLexicon::parse("你 ni4\n北京 bei3 @ㄐㄧㄥ1\n花儿 hua1 er5\n"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好", "ㄋㄧ4ㄏㄠ3"},               // the one-character entry beats the phrase 你好
        {"ab不北京", "abㄅㄨ4ㄅㄟ3ㄐㄧㄥ1"},  // literal text and the run come first
        {"好北京", "ㄏㄠ2ㄅㄟ3ㄐㄧㄥ1"},      // bei3 takes part in sandhi; the symbols do not
        {"花儿", "ㄏ穵ㄦ1"},                  // and in erhua
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.phonemize(text), expected) << text;
    const MandarinG2P plain(dictionary(), MandarinCustomLexicon::empty());
    EXPECT_EQ(plain.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
}

TEST(MandarinG2P, PolyphonesTakeTheModelsChoiceOrKeepTheDictionaryReading) {
    const auto dict = dictionary();
    // Without the model, the first reading; 长 zhǎng then keeps 你 in a third-tone run.
    EXPECT_EQ(MandarinG2P(dict, nullptr, nullptr).phonemize("你行你长"), "ㄋㄧ3ㄒ应2ㄋㄧ2ㄓㄤ3");
    // With it, each listed polyphone becomes the chosen label, cutting the sandhi context.
    const MandarinG2P withModel(dict, nullptr, g2pw());
    EXPECT_EQ(withModel.phonemize("你行你长"), "ㄋㄧ3ㄏㄤ2ㄋㄧ3ㄓㄤ3");
    // 好 has two readings but the catalog does not list it.
    EXPECT_EQ(withModel.phonemize("好"), "ㄏㄠ3");
    // Past the tokenizer's 510 characters, the dictionary reading.
    const std::string tail = withModel.phonemize(repeatedText("你", 510) + "行");
    EXPECT_TRUE(tail.ends_with("ㄋㄧ3ㄒ应2")) << tail.substr(tail.size() - 20);

    platform::ScopedSystemLogRecorder log;
    const MandarinG2P failing(dict, nullptr, g2pw("Variants/pairTarget.mlmodelc"));
    EXPECT_EQ(failing.phonemize("你行"), "ㄋㄧ3ㄒ应2");
    const auto lines = log->messages("MandarinG2P");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "g2pW disambiguation failed (Model \"pairTarget.mlmodelc\": input feature \"target_position\""));
    EXPECT_TRUE(lines[0].ends_with(") \u2014 falling back to dict pick"));
}

TEST(MandarinG2P, TheWordCuttingModelCutsRunsThatNoPhraseCovered) {
    const MandarinG2P g2p(dictionary(), std::make_shared<const MandarinJiebaHmm>(hmmTables()), nullptr);
    EXPECT_TRUE(g2p.hasJiebaHmm());
    // The run 长行长 is cut into words; none is a phrase, so each character takes its reading.
    EXPECT_EQ(g2p.phonemize("长行长"), MandarinG2P(dictionary(), nullptr, nullptr).phonemize("长行长"));
    const std::string text = "长行你好";
    const auto characters = platform::splitIntoCharacters(text);
    const auto result = g2p.segment(characters);
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[2].hanziCount, 2);
    ASSERT_EQ(result.targets.size(), 2u);  // 长 and 行 are polyphonic
    EXPECT_EQ(result.targets[1].charPos, 1);
    EXPECT_EQ(result.targets[1].segmentIdx, 1u);
}

TEST(MandarinG2P, HanziAreRecognisedByTheirScalars) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"\u3007", true},    {"hello 你", true},  {"\U00020000", true}, {"\uF900", true},
        {"ひらがな", false}, {"カタカナ", false}, {"", false},          {"abc", false},
    };
    for (const auto& [text, hanzi] : cases) EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), hanzi) << text;
}

/*
 * Tests how a Mandarin KokoroAneModelStore builds its G2P front end from files on a local hub: a
 * required pinyin dictionary of single characters and phrases, optional jieba HMM tables for word
 * cutting, and an optional g2pW polyphone model. The fixture serves small generated dictionary and
 * HMM files under ANE-zh together with the g2pW fixture bundle. Each test loads the store and then
 * asks it for mandarinG2PPipeline. Log lines and hub requests show whether the front end was
 * built, kept, or fell back to the dictionary alone. The last tests go through KokoroAneManager,
 * checking the custom lexicon and mixed Chinese and phoneme input.
 */
#include "TestPaths.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinFixtureFiles.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneManager.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include <algorithm>
#include <cstring>

using namespace vokaline;
using namespace lorvane::testing::mandarin;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
using lorvane::testing::g2pwFixtures;
using lorvane::testing::kokoroFixtures;
using lorvane::testing::kokoroRepository;

namespace {

// The hub's Mandarin set with small dictionary, word-cutting and g2pW files.
class MandarinRoad : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub.addFolderFromDisk(kokoroRepository, "", kokoroFixtures / "kokoro-82m-coreml");
        serve("assets/pinyin_single.bin", singlesFile());
        serve("assets/pinyin_phrases.bin", phrasesFile());
        // The three HMM tables are encoded once and served as three separate files.
        const auto tables = hmmTables().encoded();
        serve("assets/jieba_hmm_start.bin", tables.start);
        serve("assets/jieba_hmm_trans.bin", tables.trans);
        serve("assets/jieba_hmm_emit.bin", tables.emit);
        hub.addFolderFromDisk(kokoroRepository, "ANE-zh/g2pw", g2pwFixtures / "g2pw");
    }

    void serve(const std::string& file, const std::string& contents) {
        hub.addFile(kokoroRepository, "ANE-zh/" + file, contents);
    }
    void refuse(const std::string& file) {
        hub.replyAlways(ModelHub::filePath(kokoroRepository, "ANE-zh/" + file),
                        ModelHub::Reply::answer(404, "missing"));
    }
    fs::path repoFolder() const { return models.path() / "kokoro-82m-coreml/ANE-zh"; }
    std::size_t storeLines(const std::string& prefix) {
        const auto lines = log->messages("KokoroAneModelStore");
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(prefix); }));
    }

    // Constructing the store fetches nothing; the first test checks that no request is made.
    KokoroAneModelStore store{models.path(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::mandarin};
};

}  // namespace

TEST_F(MandarinRoad, TheFrontEndIsForALoadedMandarinStoreOnly) {
    KokoroAneModelStore english(models.path(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    // A non-Mandarin store refuses the request.
    EXPECT_STREQ(thrownBy<KokoroAneError>([&] { english.mandarinG2PPipeline(); }).what(),
                 "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
    // A Mandarin store that was never loaded refuses too, and neither call touches the hub.
    EXPECT_STREQ(thrownBy<KokoroAneError>([&] { store.mandarinG2PPipeline(); }).what(),
                 "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MandarinRoad, WithoutTheOptionalFilesTheDictionaryAloneIsUsed) {
    store.loadIfNeeded();  // the set download copies the hub's assets, which the road never reads
    // A missing HMM start table or g2pW vocab turns off only that part.
    refuse("assets/jieba_hmm_start.bin");
    refuse("g2pw/vocab.txt");
    const MandarinG2P g2p = store.mandarinG2PPipeline();
    EXPECT_TRUE(logged("Loaded Mandarin G2P (phrases=3, singles=11, jieba=false, g2pw=off)"));
    EXPECT_FALSE(g2p.hasJiebaHmm());
    EXPECT_FALSE(g2p.hasG2pw());
    // With the dictionary alone, 你好 becomes ㄋㄧ2ㄏㄠ3, with the third-tone change applied to 你.
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
}

TEST_F(MandarinRoad, WithEverythingTheFrontEndIsBuiltOnceAndKept) {
    store.loadIfNeeded();
    const MandarinG2P g2p = store.mandarinG2PPipeline();
    EXPECT_TRUE(logged("Loaded jieba HMM tables (emit chars=4)"));
    EXPECT_TRUE(logged("Loaded Mandarin G2P (phrases=3, singles=11, jieba=true, g2pw=on)"));
    EXPECT_EQ(g2p.phonemize("你行"), "ㄋㄧ3ㄏㄤ2");  // the g2pW model's reading

    // With the downloaded files deleted, the same front end still answers without a request or a
    // second load line, so the store keeps the built pipeline.
    fs::remove_all(repoFolder() / "g2p");
    fs::remove_all(repoFolder() / "g2pw");
    hub.clearRequests();
    EXPECT_EQ(store.mandarinG2PPipeline().phonemize("你行"), "ㄋㄧ3ㄏㄤ2");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(storeLines("Loaded Mandarin G2P"), 1u);
}

TEST_F(MandarinRoad, BrokenOptionalFilesAreLoggedAndLeftOut) {
    // 15 zero bytes for a table that must be 16 bytes long.
    serve("assets/jieba_hmm_start.bin", std::string(15, '\0'));
    // A vocab without [SEP] makes the tokenizer load fail.
    serve("g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n");
    store.loadIfNeeded();
    const MandarinG2P g2p = store.mandarinG2PPipeline();
    EXPECT_TRUE(
        logged("Jieba HMM tables failed to parse (Jieba HMM table start has size 15 bytes, expected 16); HMM "
               "segmentation disabled."));
    EXPECT_TRUE(
        logged("g2pW load failed (BERT vocab is missing required special token '[SEP]') \u2014 Mandarin G2P "
               "will run dict-only"));
    EXPECT_TRUE(logged("Loaded Mandarin G2P (phrases=3, singles=11, jieba=false, g2pw=off)"));
    EXPECT_EQ(g2p.phonemize("你行"), "ㄋㄧ3ㄒ应2");
}

TEST_F(MandarinRoad, AMissingOrBrokenDictionaryFailsTheCallAndIsTriedAgain) {
    // Serves only the first four bytes of the singles file, so the dictionary parse fails as
    // truncated.
    serve("assets/pinyin_single.bin", singlesFile().substr(0, 4));
    store.loadIfNeeded();
    // A single 404 on the phrases file: the first pipeline call fails on that fetch, and the next
    // fetches it and fails on the truncated singles.
    hub.failWithStatuses(ModelHub::filePath(kokoroRepository, "ANE-zh/assets/pinyin_phrases.bin"), {404});
    EXPECT_THROW(store.mandarinG2PPipeline(), std::exception);  // the phrases' fetch
    EXPECT_STREQ(thrownBy<MandarinPinyinDict::LoadError>([&] { store.mandarinG2PPipeline(); }).what(),
                 "Mandarin G2P dict singles is truncated");
    // A complete singles file in the local g2p folder lets the third call build the front end; the
    // failed attempts logged no load line.
    writeFile(repoFolder() / "g2p/pinyin_single.bin", singlesFile());
    EXPECT_EQ(store.mandarinG2PPipeline().phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    EXPECT_EQ(storeLines("Loaded Mandarin G2P"), 1u);
}

TEST_F(MandarinRoad, TheManagersCustomLexiconReachesTheFrontEndBuiltOrNot) {
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, models.path(), KokoroAneComputeUnits::cpuOnly());
    // A lexicon set before the front end exists is applied when the first call builds it.
    manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你 ni4\n"));
    EXPECT_EQ(manager.phonemes("你好"), "ㄋㄧ4ㄏㄠ3");
    manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你 ni1\n"));
    EXPECT_EQ(manager.phonemes("你好"), "ㄋㄧ1ㄏㄠ3");
    // Replacing the lexicon reuses the built front end instead of loading it again.
    EXPECT_EQ(storeLines("Loaded Mandarin G2P"), 1u);

    manager.cleanup();
    // cleanup drops the front end; the next call rebuilds it, and the lexicon set earlier still
    // applies.
    EXPECT_EQ(manager.phonemes("你好"), "ㄋㄧ1ㄏㄠ3");  // rebuilt, with the lexicon kept
    EXPECT_EQ(storeLines("Loaded Mandarin G2P"), 2u);
}

TEST_F(MandarinRoad, AMandarinManagerSpeaksChineseAndTakesOtherTextAsPhonemes) {
    // The same 510 × 256 quiet pack as in the English tests: timbre columns 0 and prosody columns
    // -33.
    hub.addFile(kokoroRepository, "ANE-zh/voices/quiet.bin", [] {
        std::vector<float> values;
        for (int row = 0; row < 510; ++row)
            for (int column = 0; column < 256; ++column) values.push_back(column < 128 ? 0.0f : -33.0f);
        return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    }());
    KokoroAneManager manager(KokoroAneVariant::mandarin, std::nullopt, models.path(), KokoroAneComputeUnits::cpuOnly());
    // Text with no hanzi passes through unchanged as phonemes.
    EXPECT_EQ(manager.phonemes("ni hao \u0259"), "ni hao \u0259");
    // Only the Chinese run is converted, and the Latin word is kept as it is.
    EXPECT_EQ(manager.phonemes("hello 你好"), "hello ㄋㄧ2ㄏㄠ3");
    EXPECT_FALSE(manager.synthesize("你好").empty());

    // The fixture chain gives about 0.68 for "ə" with this voice: the WAV is peak-normalised.
    const auto result = manager.synthesizeDetailed("\u0259", "quiet");
    EXPECT_LT(std::abs(result.samples.front()), 1.0f);
    const auto wav = manager.synthesize("\u0259", "quiet");
    std::int16_t first = 0;
    std::memcpy(&first, wav.data() + 44, 2);
    // The first sample after the 44-byte header is at full scale, although the float sample stayed
    // below 1.
    EXPECT_EQ(std::abs(first), 32767);
}

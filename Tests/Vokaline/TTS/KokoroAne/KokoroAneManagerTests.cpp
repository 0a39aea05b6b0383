/*
 * Tests KokoroAneManager end to end against a local model hub that serves the Kokoro fixture
 * repository, with CPU-only compute. The fixture adds two synthetic voice packs and copies the
 * English G2P files into the home cache; each test then builds a manager for one variant and
 * drives phonemisation and synthesis. Prediction counts on the albert stage, hub request counts
 * and log lines show how often models ran and files were fetched. The cases cover WAV encoding and
 * normalisation, splitting long phoneme strings, choosing the style row, initialising and cleaning
 * up, custom lexicons, a missing lexicon and an offline store.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/Support/TestHelpers.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneManager.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ModelHub;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::testHome;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;
using lorvane::testing::kokoroFixtures;
using lorvane::testing::kokoroRepository;
using lorvane::testing::repeatedText;

namespace {

const fs::path g2pFixtures = VOKALINE_ENGLISH_G2P_DIR;

fs::path homeModels() { return testHome() / ".cache/vokaline/Models"; }

// A voice pack whose row r holds value(r, column) in each of its 256 columns
// (0 … 127 the timbre, 128 … 255 the prosody style).
std::string voicePack(const std::function<float(int row, int column)>& value) {
    // The pack is 510 rows of 256 floats, laid out row by row as raw bytes.
    std::vector<float> values;
    for (int row = 0; row < 510; ++row)
        for (int column = 0; column < 256; ++column) values.push_back(value(row, column));
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::vector<std::int16_t> samplesOfWav(const std::vector<std::uint8_t>& wav) {
    // Skips the 44-byte header and reads the rest as 16-bit samples; an odd trailing byte is
    // dropped.
    std::vector<std::int16_t> samples((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
}

int peakAmplitude(const std::vector<std::int16_t>& samples) {
    int largest = 0;
    // Widened to int so that the magnitude of -32768 fits.
    for (const auto sample : samples) largest = std::max(largest, std::abs(static_cast<int>(sample)));
    return largest;
}

// Every fixture variant is on the hub, with two more voices: "quiet" (the
// fixture chain gives about 0.68 for the phoneme "ə", so a WAV that is not
// normalised stays well below full scale) and "rows" (row r's prosody style
// is r / 64, so the sample tells the row). The shared English G2P copy model
// is in the home folder's models.
class KokoroManager : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub.addFolderFromDisk(kokoroRepository, "", kokoroFixtures / "kokoro-82m-coreml");
        // "quiet": timbre columns 0 and prosody columns -33 in every row.
        const std::string quiet = voicePack([](int, int column) { return column < 128 ? 0.0f : -33.0f; });
        hub.addFile(kokoroRepository, "ANE/quiet.bin", quiet);
        hub.addFile(kokoroRepository, "ANE-ja/voices/quiet.bin", quiet);
        hub.addFile(kokoroRepository, "ANE/rows.bin",
                    voicePack([](int row, int column) { return column < 128 ? 0.0f : static_cast<float>(row) / 64; }));
        fs::create_directories(homeModels() / "kokoro");
        fs::remove(homeModels() / "kokoro/us_lexicon_cache.json");  // fetched from this hub on first use
        // Overwrites existing files, so each test starts with the fixture G2P files.
        fs::copy(g2pFixtures / "kokoro", homeModels() / "kokoro",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    std::unique_ptr<KokoroAneManager> makeManager(KokoroAneVariant variant) {
        return std::make_unique<KokoroAneManager>(variant, std::nullopt, models.path(),
                                                  KokoroAneComputeUnits::cpuOnly());
    }
    std::uint64_t albertRuns(const KokoroAneManager& manager) {
        return manager.store()->model(KokoroAneStage::albert)->predictionCount();
    }
    std::vector<std::string> managerLog() { return log->messages("KokoroAneManager"); }

    // Keeps CI unset while each test runs.
    ScopedEnvironment ci{"CI", std::nullopt};
};

}  // namespace

TEST_F(KokoroManager, EnglishTextBecomesANormalisedWavAndJapaneseTakesPhonemesOnly) {
    const auto english = makeManager(KokoroAneVariant::english);
    EXPECT_EQ(english->phonemes("a cab"), "\u0259 k\u00e6b");  // the lexicon, then the G2P model
    const auto detailed = english->synthesizeDetailed("a", "quiet");
    EXPECT_EQ(detailed.encoderTokens, 3);
    EXPECT_GT(detailed.timings.totalMs(), 0);
    const float sample = detailed.samples.front();
    // With the quiet voice the first float sample is about 0.68, well below full scale.
    EXPECT_NEAR(sample, 0.68f, 0.05f);

    const auto wav = english->synthesize("a", "quiet");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    // Offsets 22, 24 and 34 are the channel count, sample rate and bits per sample in a standard
    // 44-byte WAV header.
    std::memcpy(&channels, wav.data() + 22, 2);
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&bits, wav.data() + 34, 2);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 24000u);
    EXPECT_EQ(bits, 16);
    // The WAV is peak-normalised: its loudest sample reaches 32767 although the float output
    // peaked near 0.68.
    EXPECT_EQ(peakAmplitude(samplesOfWav(wav)), 32767);
    // Normalisation changes the level only, not the number of samples.
    EXPECT_EQ(samplesOfWav(wav).size(), detailed.samples.size());

    const auto japanese = makeManager(KokoroAneVariant::japanese);
    const std::string refusal =
        "KokoroAne input processing failed: Japanese variant has no text G2P frontend; call "
        "synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA (see #698).";
    EXPECT_EQ(thrownBy<KokoroAneError>([&] { japanese->synthesize("a"); }).what(), refusal);
    EXPECT_EQ(thrownBy<KokoroAneError>([&] { japanese->phonemes("a"); }).what(), refusal);
    const auto spoken = samplesOfWav(japanese->synthesizeFromPhonemes("\u0259", "quiet"));
    // The Japanese phoneme path keeps the raw level: the peak equals the English first sample
    // times 32767, truncated, about 22281 for 0.68.
    EXPECT_EQ(peakAmplitude(spoken), static_cast<int>(std::abs(sample) * 32767));  // not normalised
    // After a synthesis, the Japanese manager reports itself available.
    EXPECT_TRUE(japanese->isAvailable());
}

TEST_F(KokoroManager, LongPhonemeStringsFromTextArePassedInPiecesAndCallersStringsNever) {
    const auto manager = makeManager(KokoroAneVariant::english);
    const std::string fullLength(510, 'a');
    // Each entry sets an exact phoneme string: x is the 510-character limit, "y z" joins 505 + 1 +
    // 5 = 511, w is 512 with two trailing spaces, and v is 505 "ə".
    manager->setEnglishCustomLexicon({{"x", fullLength},
                                      {"y", std::string(505, 'a')},
                                      {"z", "bbbbb"},
                                      {"w", fullLength + "  "},
                                      {"v", repeatedText("\u0259", 505)}});

    auto result = manager->synthesizeDetailed("x");
    // 510 phonemes become 512 encoder tokens in a single albert run.
    EXPECT_EQ(result.encoderTokens, 512);
    EXPECT_EQ(albertRuns(*manager), 1u);

    // 511 characters with a space near the end: two passes, appended without a gap.
    const auto first = manager->synthesizeFromPhonemesDetailed(std::string(505, 'a'));
    const auto second = manager->synthesizeFromPhonemesDetailed("bbbbb");
    manager->store()->model(KokoroAneStage::albert)->resetPredictionCount();
    result = manager->synthesizeDetailed("y z");
    EXPECT_EQ(albertRuns(*manager), 2u);
    // The token and frame counts of the split call are the sums of its pieces.
    EXPECT_EQ(result.encoderTokens, first.encoderTokens + second.encoderTokens);
    EXPECT_EQ(result.acousticFrames, first.acousticFrames + second.acousticFrames);
    auto joined = first.samples;
    joined.insert(joined.end(), second.samples.begin(), second.samples.end());
    EXPECT_EQ(result.samples, joined);
    EXPECT_EQ(result.sampleRate, 24000);

    // Trailing white space alone past the limit: the one trimmed piece is spoken.
    result = manager->synthesizeDetailed("w");
    // Trimming the two spaces brings w back to 510 phonemes and one pass of 512 tokens.
    EXPECT_EQ(result.encoderTokens, 512);

    // A caller's phoneme string is never cut.
    EXPECT_STREQ(thrownBy<KokoroAneError>([&] { manager->synthesizeFromPhonemes(std::string(511, 'a')); }).what(),
                 "KokoroAne phoneme sequence has 511 characters (max 510).");

    // A piece that fails ends the call with its error: 505 "ə" make 2020 frames.
    EXPECT_EQ(thrownBy<KokoroAneError>([&] { manager->synthesizeDetailed("z v"); }).kind(),
              KokoroAneError::Kind::acousticFramesExceedCap);

    // A stop reaches the pieces' chains.
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call, so synthesis throws CancellationError instead of
    // returning audio.
    EXPECT_THROW(manager->synthesize("y z", std::nullopt, 1.0f, stop.get_token()), platform::CancellationError);
}

TEST_F(KokoroManager, TheStyleRowFollowsTheCharacterCountAndTheVoiceIsReadAtEachPass) {
    const auto manager = makeManager(KokoroAneVariant::english);
    // "ʃ" is not in the vocabulary, so both strings encode to the same three ids,
    // but the longer one takes row 20 (prosody style 20 / 64) instead of row 0.
    const float one = manager->synthesizeFromPhonemesDetailed("\u0259", "rows").samples.front();
    const auto result = manager->synthesizeFromPhonemesDetailed("\u0259" + repeatedText("\u0283", 20), "rows");
    EXPECT_EQ(result.encoderTokens, 3);
    // Row 20 differs by 20 / 64 = 0.3125 in each prosody column, and the first sample moves by
    // about twice that, 0.625.
    EXPECT_NEAR(result.samples.front() - one, 2 * 20 / 64.0, 0.02);

    // The hub has no pack for "x", so synthesis with this default voice fails.
    manager->setDefaultVoice("x");
    hub.clearRequests();
    EXPECT_THROW(manager->synthesizeFromPhonemes("\u0259"), std::exception);
    // Requests were cleared just before, so the single request shows the voice is fetched when the
    // call runs.
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(kokoroRepository, "ANE/x.bin")), 1u);
    EXPECT_NO_THROW(manager->synthesizeFromPhonemes("\u0259", "quiet"));  // the call's voice wins
}

TEST_F(KokoroManager, InitialisingLoadsTheStoreAndTheSharedEnglishFilesIntoTheHomeCache) {
    // Serves the G2P files from the hub and removes the home copy, so initialize has to download
    // them.
    hub.addFolderFromDisk(kokoroRepository, "", g2pFixtures / "kokoro");
    fs::remove_all(homeModels() / "kokoro");
    const auto manager = makeManager(KokoroAneVariant::english);
    EXPECT_FALSE(manager->isAvailable());
    // initialize loads the store and preloads the named voices.
    manager->initialize(std::set<std::string>{"rows"});
    EXPECT_TRUE(manager->isAvailable());
    for (const char* file : {"g2p_vocab.json", "G2PEncoder.mlmodelc", "us_lexicon_cache.json"})
        EXPECT_TRUE(fs::exists(homeModels() / "kokoro" / file)) << file;
    // The shared English files go to the home cache, not under the manager's models folder.
    EXPECT_FALSE(fs::exists(models.path() / "kokoro"));
    hub.clearRequests();
    manager->synthesizeFromPhonemes("a", "rows");
    EXPECT_TRUE(hub.requests().empty()) << "the preloaded voice is kept";

    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    // The unknown voice makes initialize throw, yet the store has loaded again and the manager is
    // available.
    EXPECT_THROW(manager->initialize(std::set<std::string>{"quiet", "nosuch"}), std::exception);
    EXPECT_TRUE(manager->isAvailable());
}

TEST_F(KokoroManager, ACustomLexiconTakesEffectOnTheNextEnglishCall) {
    const auto manager = makeManager(KokoroAneVariant::english);
    EXPECT_EQ(manager->phonemes("cab"), "k\u00e6b");
    // The new lexicon applies on the next call, without building a new manager.
    manager->setEnglishCustomLexicon({{"cab", "bab"}});
    EXPECT_EQ(manager->phonemes("cab"), "bab");
}

TEST_F(KokoroManager, WithoutTheLexiconEnglishStillSpeaksAndAsksAgainEachCall) {
    fs::remove(homeModels() / "kokoro/us_lexicon_cache.json");
    const std::string lexiconPath = ModelHub::filePath(kokoroRepository, "us_lexicon_cache.json");
    // Every request for the lexicon cache gets a 404.
    hub.replyAlways(lexiconPath, ModelHub::Reply::answer(404, "missing"));
    const auto manager = makeManager(KokoroAneVariant::english);
    const auto warnings = [&] {
        std::size_t count = 0;
        for (const auto& line : log->messages("KokoroAneResourceDownloader"))
            count += line.starts_with("English lexicon cache unavailable");
        return count;
    };
    EXPECT_EQ(manager->phonemes("a"), "\u00e6");  // the G2P model, not the lexicon's "ə"
    EXPECT_EQ(hub.requestCount(lexiconPath), 1u);
    EXPECT_EQ(warnings(), 1u);
    // Each call asks for the lexicon again and logs another warning, and synthesis still produces
    // audio.
    EXPECT_FALSE(manager->synthesize("a").empty());
    EXPECT_EQ(hub.requestCount(lexiconPath), 2u);
    EXPECT_EQ(warnings(), 2u);
}

TEST_F(KokoroManager, AStoreThatCannotLoadLeavesPhonemesToTheG2PModelAndFailsSynthesis) {
    // Offline mode blocks hub downloads, so the store cannot load.
    DownloadUtils::enforceOffline = true;
    const auto manager = makeManager(KokoroAneVariant::english);
    // Punctuation is dropped when the G2P model works alone.
    EXPECT_EQ(manager->phonemes("a, cab."), "\u00e6 k\u00e6b");  // no punctuation on this road
    const auto error = thrownBy<OfflineError>([&] { manager->synthesize("a"); });
    // The manager logs the store's error as the reason it falls back to the G2P model.
    EXPECT_EQ(managerLog().front(),
              "English lexicon unavailable (" + std::string(error.what()) + "); using BART G2P only");
    EXPECT_THROW(manager->synthesizeFromPhonemes("a"), OfflineError);
    // Resets the global flag so that later tests can download again.
    DownloadUtils::enforceOffline = false;
}

// Initialising loads the process's one shared G2P model, so every test that
// initialises runs its body in a fresh process.
#include "Support/FreshProcess.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/Shared/PhonemeChunker.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Manager.h"

#include <cstdlib>

using namespace vokaline;
using coreml::MLComputeUnits;
using lorvane::testing::HubTest;
using lorvane::testing::runInFreshProcess;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
using Int32Ids = std::vector<std::int32_t>;
using Floats = std::vector<float>;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;
using lorvane::testing::kokoroRepository;
using lorvane::testing::styletts2Repository;

namespace {

// Bundles are served from these fixture folders as if they came from the StyleTTS2 and Kokoro
// repositories.
const fs::path modelFixtures = fs::path(VOKALINE_STYLETTS2_MODELS_DIR) / "styletts2";
const fs::path kokoroG2PFixtures = fs::path(VOKALINE_ENGLISH_G2P_DIR) / "kokoro";

// Pronunciations of single symbols (the lexicon keeps only tokens the cleaner has).
const std::string lexicon = R"({
  "lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɜ", "ː", "l", "d"], "the": ["ð", "ə"]},
  "caseSensitive": {"A": ["ˈ", "A"]}
})";

class StyleTTS2ManagerTest : public HubTest {
protected:
    // Required models sit under the iteration_3/compiled prefix while bucket models keep their own
    // names, matching the paths the manager asks the hub for.
    void SetUp() override {
        HubTest::SetUp();
        for (const std::string& name : ModelNames::StyleTTS2::requiredModels())
            hub.addFolderFromDisk(styletts2Repository, "iteration_3/compiled/" + name, modelFixtures / name);
        for (const int bucket : {64, 128, 256})
            for (const std::string& name : ModelNames::StyleTTS2::bucketModels(bucket))
                hub.addFolderFromDisk(styletts2Repository, name, modelFixtures / name);
    }
    // Kept out of SetUp so a test can serve a different lexicon, or no English assets, to make
    // initialization take another path.
    void serveEnglishAssets(const std::string& lexiconText = lexicon) {
        hub.addFolderFromDisk(kokoroRepository, "", kokoroG2PFixtures);
        hub.addFile(kokoroRepository, "us_lexicon_cache.json", lexiconText);
    }
    // The shared G2P model and the lexicon cache land under this root in HOME whatever folder the
    // manager was given.
    static fs::path defaultRoot() { return fs::path(std::getenv("HOME")) / ".cache/vokaline/Models"; }
    Lines managerLog() { return log->messages("StyleTTS2Manager"); }
    static std::string failure(const std::function<void()>& call) { return thrownBy<StyleTTS2Error>(call).what(); }

    const fs::path tone = vokaline::test::audioFixture("tone-24k-mono.wav");
    const fs::path noise = vokaline::test::audioFixture("noise-24k-mono.wav");
    // Removes CI from the environment for each test; the phonemizer tests show the shared G2P
    // model gives no result when CI is set.
    const ScopedEnvironment ci{"CI", std::nullopt};
};

}  // namespace

TEST_F(StyleTTS2ManagerTest, RefusesEverythingBeforeInitializing) {
    StyleTTS2Manager manager(models.path(), MLComputeUnits::cpuOnly);
    EXPECT_FALSE(manager.isAvailable());
    const std::string notInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";
    const Int32Ids ids = {0, 50};
    EXPECT_EQ(failure([&] { manager.synthesizeText("hello", tone, 1); }), notInitialized);
    EXPECT_EQ(failure([&] { manager.synthesizeIPA("hə", tone, 1); }), notInitialized);
    EXPECT_EQ(failure([&] { manager.synthesizeTokens(ids, tone, 1); }), notInitialized);
    EXPECT_EQ(failure([&] { manager.synthesizeTokens(ids, Floats(80, 0.0f), 1, 1); }), notInitialized);
    EXPECT_EQ(failure([&] { manager.referenceMel(tone); }), notInitialized);
    // No hub request shows that constructing a manager downloads nothing; only initialize fetches.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2ManagerTest, InitializesIntoItsFolderWithTheEnglishAssetsInTheDefaultRoot) {
    runInFreshProcess([&] {
        serveEnglishAssets();
        const fs::path custom = models.path() / "custom";
        StyleTTS2Manager manager(custom, MLComputeUnits::cpuOnly);
        manager.initialize();
        EXPECT_TRUE(manager.isAvailable());
        const Lines lines = managerLog();
        // The lexicon line counts 3 lower and 1 case-sensitive entry, matching the JSON served by
        // serveEnglishAssets.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0],
                  "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                  "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
        EXPECT_EQ(lines[1], "Loaded Misaki lexicon cache: 3 lower entries, 1 case-sensitive entries");
        EXPECT_EQ(lines[2], "StyleTTS2 ready (compute units: cpuOnly)");
        // Bundles download into <folder>/styletts2, confirmed through one file of the text
        // encoder.
        EXPECT_TRUE(fs::exists(custom / "styletts2/text_encoder_fp16.mlmodelc/model.onnx"));
        // The shared G2P model reads only the default root, so its files go there whatever the folder.
        for (const std::string& name : ModelNames::G2P::requiredModels())
            EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / name)) << name;
        EXPECT_FALSE(fs::exists(custom / "kokoro"));
        EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro/us_lexicon_cache.json"));

        hub.clearRequests();
        log->clear();
        // A second initialize on a ready manager sends no request and logs nothing, so it returns
        // early.
        manager.initialize();
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_TRUE(log->messages().empty());

        // Words from the lexicon and, for "cab", the G2P model.
        const Floats direct = manager.synthesizeIPA("həlˈoʊ , kæb !", tone, 3);
        ASSERT_FALSE(direct.empty());
        // Text goes through the phonemizer to the same IPA as the direct call, and with the same
        // seed the samples match exactly.
        EXPECT_EQ(manager.synthesizeText("Hello, cab!", tone, 3), direct);

        manager.cleanup();
        EXPECT_FALSE(manager.isAvailable());
        EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { manager.synthesizeIPA("hə", tone, 3); }).kind(),
                  StyleTTS2Error::Kind::notInitialized);
        // After cleanup and a fresh initialize the output is identical, so the seed alone fixes
        // the result.
        manager.initialize();
        EXPECT_EQ(manager.synthesizeIPA("həlˈoʊ , kæb !", tone, 3), direct);
    });
}

TEST_F(StyleTTS2ManagerTest, SpeaksLongTextInPiecesAndTakesReadyTokensAndMels) {
    runInFreshProcess([&] {
        serveEnglishAssets();
        // With no folder the default root is used, and the returned manager is already
        // initialized.
        const auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuOnly);
        ASSERT_TRUE(manager->isAvailable());

        // About 600 phoneme characters: cut into pieces, each with the same seed, joined without gaps.
        std::string text;
        for (int i = 0; i < 50; ++i) text += "hello world, ";
        std::string ipa;
        // The IPA the phonemizer gives for the text: 50 space-joined copies of one phrase, about
        // 600 characters.
        for (int i = 0; i < 50; ++i) ipa += std::string(i ? " " : "") + "həlˈoʊ wˈɜːld ,";
        const std::vector<std::string> chunks =
            PhonemeChunker::chunk(ipa, 255, PhonemeChunker::defaultBoundaryPunctuation());
        ASSERT_GE(chunks.size(), 3u);
        Floats joined;
        for (const std::string& chunk : chunks) {
            const Floats piece = manager->synthesizeIPA(chunk, noise, 11);
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        // synthesizeText cuts the same way and gives every piece the same seed, so its output
        // equals the joined pieces sample for sample.
        EXPECT_EQ(manager->synthesizeText(text, noise, 11), joined);

        // 300 'a' characters plus the leading pad make 301 tokens, one over the 256 bucket, so the
        // call throws instead of cutting the text.
        EXPECT_EQ(failure([&] { manager->synthesizeIPA(std::string(300, 'a'), noise, 1); }),
                  "No StyleTTS2 token-axis bucket fits 301 tokens (max bucket = 256).");

        // Token ids pass unchanged; a mel computed once gives what the recording gives.
        const Int32Ids ids = {50, 83, 54, 156, 57};
        const StyleTTS2MelExtractor::Result mel = manager->referenceMel(tone);
        // For 24000 samples at 300 per hop the extractor gives 24000 / 300 + 1 = 81 frames.
        EXPECT_EQ(mel.frames, 24000 / 300 + 1);
        EXPECT_EQ(manager->synthesizeTokens(ids, mel.mel, mel.frames, 5, 0.4f, 0.6f),
                  manager->synthesizeTokens(ids, tone, 5, 0.4f, 0.6f));
        // The fixture's duration predictor gives 1 + id mod 10 frames: 50, 83, 54, 156, 57 give 1,
        // 4, 5, 7, 8, at 300 samples each, minus a 50-sample tail.
        EXPECT_EQ(manager->synthesizeTokens(ids, tone, 5).size(), 300u * (1 + 4 + 5 + 7 + 8) - 50);
        EXPECT_NE(manager->synthesizeTokens(ids, tone, 5), manager->synthesizeTokens(ids, noise, 5));

        // A 16 kHz recording is resampled first.
        const fs::path speech = vokaline::test::audioFixture("speech-16k-mono.wav");
        // The expected count resamples the file to 24 kHz mono, then applies the same hop-of-300
        // formula.
        const auto resampled = AudioConverter(24000.0, false).resampleAudioFile(speech);
        EXPECT_EQ(manager->referenceMel(speech).frames, static_cast<int>(resampled.size() / 300 + 1));

        // Files that are not audio.
        const fs::path garbage = models.path() / "random.wav";
        // 27 bytes with an embedded NUL, so the length is passed explicitly.
        writeFile(garbage, std::string("\x13\x99\xfe\x01 not a sound at all \x7f\x00\x42", 27));
        for (const fs::path& file : {models.path() / "missing.wav", garbage}) {
            const auto error = thrownBy<StyleTTS2Error>([&] { manager->synthesizeTokens(ids, file, 5); });
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::unsupportedReferenceAudio);
            EXPECT_TRUE(std::string(error.what()).starts_with("StyleTTS2 reference audio could not be loaded: "));
            // Both a missing file and non-audio bytes give unsupportedReferenceAudio, and the
            // message names the file.
            EXPECT_NE(std::string(error.what()).find(file.filename().string()), std::string::npos) << error.what();
            EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { manager->referenceMel(file); }).kind(),
                      StyleTTS2Error::Kind::unsupportedReferenceAudio);
        }
    });
}

TEST_F(StyleTTS2ManagerTest, ALexiconThatKeepsNothingFallsBackToTheG2PModel) {
    runInFreshProcess([&] {
        // The lower table is empty, so no entries survive the token-set filter and the cache load
        // fails.
        serveEnglishAssets(R"({"lower": {}, "caseSensitive": {"A": ["ˈ", "A"]}})");
        StyleTTS2Manager manager(std::nullopt, MLComputeUnits::all);
        manager.initialize();
        const Lines lines = managerLog();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(
            lines[1],
            "Lexicon cache load failed (Processing failed: us_lexicon_cache.json had no entries within the allowed "
            "token set); "
            "falling back to G2P-only path");
        // The manager carries on without the lexicon, yet the line is logged at error level.
        EXPECT_TRUE(log->contains(platform::SystemLogType::error, lines[1])) << "a warning";
        EXPECT_EQ(lines[2], "StyleTTS2 ready (compute units: all)");
        // Without a lexicon, 'cab' still reaches the G2P model and matches the direct IPA.
        EXPECT_EQ(manager.synthesizeText("cab", tone, 2), manager.synthesizeIPA("kæb", tone, 2));
    });
}

TEST_F(StyleTTS2ManagerTest, FailedInitializationsLeaveItUnavailableAndStartOver) {
    runInFreshProcess([&] {
        // No G2P files on the hub.
        hub.addFile(kokoroRepository, "us_lexicon_cache.json", lexicon);
        StyleTTS2Manager manager(models.path(), MLComputeUnits::cpuOnly);
        const std::string message = failure([&] { manager.initialize(); });
        // Only the lexicon is served, so the G2P download fails and its reason is wrapped under
        // 'kokoro G2P assets'.
        EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: kokoro G2P assets: ")) << message;
        EXPECT_FALSE(manager.isAvailable());
        // downloadAndCreate throws rather than returning an unavailable manager.
        EXPECT_THROW(StyleTTS2Manager::downloadAndCreate(models.path(), MLComputeUnits::cpuOnly), StyleTTS2Error);

        // A G2P vocabulary that does not read fails the model load.
        hub.addFolderFromDisk(kokoroRepository, "", kokoroG2PFixtures);
        // A malformed vocabulary in the default root, with the encoder and decoder copied beside
        // it, makes the model load throw.
        writeFile(defaultRoot() / "kokoro/g2p_vocab.json", "{ not json");
        for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
            fs::copy(kokoroG2PFixtures / name, defaultRoot() / "kokoro" / name, fs::copy_options::recursive);
        EXPECT_ANY_THROW(manager.initialize());
        EXPECT_FALSE(manager.isAvailable());

        fs::remove(defaultRoot() / "kokoro/g2p_vocab.json");
        log->clear();
        manager.initialize();
        EXPECT_TRUE(manager.isAvailable());
        // After the bad vocabulary is removed, initialize completes and the store logs loading
        // again instead of reusing anything from the failed attempt.
        EXPECT_EQ(log->messages("StyleTTS2ModelStore").front(),
                  "Loading StyleTTS2 CoreML models from " + (models.path() / "styletts2").string() + "\u2026")
            << "a new store loads the models again";
    });
}

TEST_F(StyleTTS2ManagerTest, AMissingLexiconFailsInitialization) {
    runInFreshProcess([&] {
        hub.addFolderFromDisk(kokoroRepository, "", kokoroG2PFixtures);
        StyleTTS2Manager manager(models.path(), MLComputeUnits::cpuOnly);
        // Without the lexicon file the hub answers 404, reported as a download failure naming the
        // file.
        EXPECT_EQ(failure([&] { manager.initialize(); }),
                  "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while "
                  "downloading us_lexicon_cache.json");
        EXPECT_FALSE(manager.isAvailable());
    });
}

/*
 * Tests the Supertonic3 manager against a hub fixture and a temporary models folder. It covers
 * initialising once, cleaning up and initialising again from the cache, and failing to initialise
 * on a damaged character table. It also covers joining several chunks' audio with silence,
 * splitting text by language limit and by model input size, and letting a chunk failure end the
 * whole call. The fixture builds each manager over the HubTest's models folder with the int8
 * dynamic estimator and a chosen noise source. It reads the manager and store log lines back to
 * tell a reload from a repeated call.
 */
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Fixtures.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Manager.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <fcntl.h>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vokaline;
using coreml::MLComputeUnits;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
namespace fixture = lorvane::testing::supertonic3;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Kind = Supertonic3Error::Kind;

namespace {

// Tests either serve the fixture repository through the hub, so initialize() downloads it, or copy
// it into the models folder, so initialize() finds it cached and makes no request.
class Supertonic3ManagerTest : public HubTest {
protected:
    // Registers the on-disk fixture repository at the hub's root, which is what the first
    // initialize() fetches from.
    void serveRepository() {
        hub.addFolderFromDisk(fixture::hubRepository, "", fixture::fixtures / "supertonic-3-coreml");
    }
    std::shared_ptr<Supertonic3Manager> manager(MLComputeUnits units = MLComputeUnits::all,
                                                Supertonic3Synthesizer::NoiseSource noise = fixture::halfDraw) {
        // Each call builds a fresh manager over the same models folder, so a later manager sees
        // files an earlier one downloaded; the default noise source is the fixture's halfDraw.
        return std::make_shared<Supertonic3Manager>(models.path(), units, VE::dynamic(Q::int8), std::move(noise));
    }
    std::vector<std::string> managerLog() { return log->messages("Supertonic3Manager"); }
    std::size_t loadedLines() {
        const auto lines = log->messages("Supertonic3ModelStore");
        // One store line per real model load, so repeated initialize() calls that load nothing
        // leave this count unchanged.
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "Loaded TextEncoder.mlmodelc"));
    }
};

}  // namespace

TEST_F(Supertonic3ManagerTest, InitialisesOnceCleansUpAndInitialisesAgainFromTheCache) {
    serveRepository();
    const auto speaker = manager();
    EXPECT_FALSE(speaker->isAvailable());
    // Before initialize(), synthesis throws notInitialized with this exact message instead of
    // loading on demand.
    EXPECT_STREQ(thrownBy<Supertonic3Error>([&] { speaker->synthesize("Hello", "en", fixture::voiceStyle(1)); }).what(),
                 "Supertonic3 manager has not been initialized. Call initialize() first.");

    // The first initialize() downloads the repository; the indexer file checked below shows it was
    // written into the models folder.
    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
    EXPECT_EQ(managerLog(), (std::vector<std::string>{"Supertonic-3 ready (compute units: all)"}));
    EXPECT_TRUE(fs::exists(models.path() / "supertonic-3/unicode_indexer.json"));
    // A second initialize() on an available manager loads nothing: the load count stays at one.
    speaker->initialize();
    EXPECT_EQ(loadedLines(), 1u);
    // The default speed 1.05 and a prediction of 1.05 s: one second.
    EXPECT_EQ(speaker->synthesize("Hello", "en", fixture::voiceStyle(1.05f)).samples.size(), 44100u);

    // cleanup() makes the manager unavailable, and synthesis fails as before initialization, but
    // the downloaded files stay on disk.
    speaker->cleanup();
    EXPECT_FALSE(speaker->isAvailable());
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { speaker->synthesize("Hello", "en", fixture::voiceStyle(1)); }).kind(),
              Kind::notInitialized);
    // Clearing the request log first shows the reload comes from the cache: the load count rises
    // to two while the hub sees no request.
    hub.clearRequests();
    speaker->initialize();
    EXPECT_EQ(loadedLines(), 2u);
    EXPECT_TRUE(hub.requests().empty());

    // downloadAndCreate returns a manager that is already available, and its ready line names the
    // compute units it was given.
    const auto created =
        Supertonic3Manager::downloadAndCreate(models.path(), MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    EXPECT_TRUE(created->isAvailable());
    EXPECT_EQ(managerLog().back(), "Supertonic-3 ready (compute units: cpuOnly)");
    // An out-of-range compute-units value is logged as unknown, not rejected.
    manager(static_cast<MLComputeUnits>(9))->initialize();
    EXPECT_EQ(managerLog().back(), "Supertonic-3 ready (compute units: unknown)");

    // With downloads forbidden and an empty folder, creation fails as downloadFailed; the flag is
    // static, so it is set back right after for later tests.
    DownloadUtils::enforceOffline = true;
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] {
                  Supertonic3Manager::downloadAndCreate(models.path() / "empty", MLComputeUnits::all,
                                                        VE::fp16Dynamic());
              }).kind(),
              Kind::downloadFailed);
    DownloadUtils::enforceOffline = false;
}

// Each damage goes into a freshly cleared table. initialize() must then throw
// unicodeIndexerLoadFailed with a fixed prefix and the parser or file error. The manager must stay
// unavailable afterwards.
TEST_F(Supertonic3ManagerTest, AMalformedCharacterTableLeavesTheManagerUninitialised) {
    const fs::path table = fixture::copyRepository(models.path()) / "unicode_indexer.json";
    const std::vector<std::pair<std::function<void()>, std::string>> damages = {
        {[&] { writeFile(table, "{\"a\": 1}"); }, "top level: expected an array of integers"},
        {[&] { writeFile(table, "[1, \"2\"]"); }, "[1]: expected an integer"},
        {[&] { writeFile(table, "[1, 2.5]"); }, "[1]: expected an integer"},
        {[&] { writeFile(table, "[1, 2"); }, "top level: "},
        {[&] { fs::create_directory(table); }, "POSIX error 21"},
        {[&] {
             // ftruncate makes a sparse file one byte over the shared read limit without writing
             // data; the loader refuses it by size with POSIX error 27.
             const int descriptor = ::open(table.c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_GE(descriptor, 0);
             ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(TtsFileLimits::maximumReadSize + 1)), 0);
             ::close(descriptor);
         },
         "POSIX error 27 - File too large"},
    };
    const auto speaker = manager();
    for (const auto& [damage, detail] : damages) {
        // remove_all clears either a file or the directory left by the previous damage.
        fs::remove_all(table);
        damage();
        const auto error = thrownBy<Supertonic3Error>([&] { speaker->initialize(); });
        EXPECT_EQ(error.kind(), Kind::unicodeIndexerLoadFailed) << detail;
        const std::string description = error.what();
        // rfind at position 0 checks that the message starts with the prefix.
        EXPECT_EQ(description.rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u) << description;
        EXPECT_NE(description.find(detail), std::string::npos) << description;
        EXPECT_FALSE(speaker->isAvailable());
    }
    fs::remove_all(table);
    // Any array of integers parses, so this three-entry table is enough to initialise; the
    // repository was copied, so the hub is never asked.
    writeFile(table, "[0, 1, 2]");
    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3ManagerTest, ChunksAreJoinedWithSilence) {
    fixture::copyRepository(models.path());
    const auto speaker = manager();
    speaker->initialize();

    // One chunk: exactly what the synthesizer makes of it.
    auto store = std::make_shared<Supertonic3ModelStore>(models.path(), MLComputeUnits::all, VE::dynamic(Q::int8));
    // A separate store and synthesizer over the same files, with the same halfDraw noise, give the
    // reference one-chunk output that the manager must match sample for sample.
    store->loadIfNeeded();
    const Supertonic3Synthesizer alone(store, fixture::processor(), fixture::halfDraw);
    const auto single = speaker->synthesize("One short line.", "en", fixture::voiceStyle(0.5f), 2, 1.0f);
    const auto expected = alone.infer("One short line.", "en", fixture::voiceStyle(0.5f), 2, 1.0f);
    EXPECT_EQ(single.samples, expected.samples);
    EXPECT_EQ(single.duration, expected.duration);

    const std::string three = "First part.\n\nSecond part.\n\nThird part.";
    const auto joined = speaker->synthesize(three, "en", fixture::voiceStyle(0.5f), 2, 1.0f, 0.3f);
    // Each chunk with the 0.5 s style gives 22050 samples at 44100 Hz, and 0.3 s of silence gives
    // 0.3 × 44100 = 13230, so three chunks and two gaps give 66150 + 26460 = 92610.
    ASSERT_EQ(joined.samples.size(), 3 * 22050u + 2 * 13230u);
    std::vector<float> assembled = expected.samples;
    // Builds the expected order chunk, gap, chunk, gap, chunk.
    for (int gap = 0; gap < 2; ++gap) {
        assembled.insert(assembled.end(), 13230, 0.0f);
        assembled.insert(assembled.end(), expected.samples.begin(), expected.samples.end());
    }
    EXPECT_EQ(joined.samples, assembled);
    EXPECT_FLOAT_EQ(joined.duration, 3 * 0.5f + 2 * 0.3f);

    // Zero silence joins the chunks directly.
    const auto direct = speaker->synthesize(three, "en", fixture::voiceStyle(0.5f), 2, 1.0f, 0.0f);
    EXPECT_EQ(direct.samples.size(), 3 * 22050u);
    // A negative silence adds no samples, yet it still counts in the duration: 1.5 − 0.6 = 0.9 s.
    const auto negative = speaker->synthesize(three, "en", fixture::voiceStyle(0.5f), 2, 1.0f, -0.3f);
    EXPECT_EQ(negative.samples.size(), 3 * 22050u);
    EXPECT_FLOAT_EQ(negative.duration, 1.5f - 0.6f);

    // Both values are refused before synthesis; the message prints the value with two decimals, or
    // inf.
    for (const float silence : {std::numeric_limits<float>::infinity(), 600.5f})
        EXPECT_EQ(thrownBy<Supertonic3Error>([&] {
                      speaker->synthesize(three, "en", fixture::voiceStyle(0.5f), 2, 1, silence);
                  }).underlying(),
                  silence > 1000 ? "silence duration inf out of range" : "silence duration 600.50 out of range");
    // Language codes are matched case-sensitively, so EN is unsupported.
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { speaker->synthesize(three, "EN", fixture::voiceStyle(0.5f)); }).kind(),
              Kind::unsupportedLanguage);
}

// Text with nothing speakable throws emptyText, even when it is only whitespace or emoji. Inside a
// longer text, an emoji-only paragraph is dropped instead.
TEST_F(Supertonic3ManagerTest, NothingToSayIsEmptyTextButOneSilentParagraphIsSkipped) {
    fixture::copyRepository(models.path());
    const auto speaker = manager();
    speaker->initialize();
    for (const std::string text : {"", " \n\t ", "\U0001F600\U0001F680 \u2600"})
        EXPECT_EQ(
            thrownBy<Supertonic3Error>([&] { speaker->synthesize(text, "en", fixture::voiceStyle(0.5f)); }).kind(),
            Kind::emptyText)
            << text;
    const auto spoken = speaker->synthesize("Before.\n\n\U0001F600\U0001F389\n\nAfter.", "en",
                                            fixture::voiceStyle(0.5f), 1, 1.0f, 0.3f);
    // Two chunks and one gap: 2 × 22050 + 13230 = 57330 samples, and 0.5 + 0.3 + 0.5 = 1.3 s.
    EXPECT_EQ(spoken.samples.size(), 2 * 22050u + 13230u);
    EXPECT_FLOAT_EQ(spoken.duration, 1.3f);
}

TEST_F(Supertonic3ManagerTest, ChunksFollowTheLanguageLimitAndFitTheModelInput) {
    const auto speaker = manager();
    const std::string sixty = "This first sentence is thirty chars. And here the second one.";
    // The same 60-character text stays one chunk under the English and German limits, but splits
    // in two under the Japanese and Korean ones.
    EXPECT_EQ(speaker->chunks(sixty, "en").size(), 1u);
    EXPECT_EQ(speaker->chunks(sixty, "de").size(), 1u);
    EXPECT_EQ(speaker->chunks(sixty, "ja").size(), 2u);
    EXPECT_EQ(speaker->chunks(sixty, "ko").size(), 2u);

    // 57 Korean characters decompose into 133 scalars with their tags, 69 Vietnamese ones into 141:
    // such a chunk is cut again at words into groups that fit the model input.
    const std::string korean =
        "\uC548\uB155\uD558\uC138\uC694 \uBC18\uAC11\uC2B5\uB2C8\uB2E4 "
        "\uC624\uB298 \uB0A0\uC528\uAC00 \uC815\uB9D0 \uC88B\uB124\uC694 "
        "\uC6B0\uB9AC \uD568\uAED8 \uACF5\uC6D0\uC5D0 \uAC00\uC11C \uC0B0\uCC45\uC744 "
        "\uD558\uACE0 \uB9DB\uC788\uB294 \uC810\uC2EC\uC744 \uBA39\uC5B4\uC694";
    const std::string vietnamese =
        "Ti\u1EBFng Vi\u1EC7t: \u1EBF \u1EC7 \u1EC1 \u1EC3 \u1EC5 \u1ED1 \u1ED9 \u1ED3 "
        "\u1ED5 \u1ED7 \u1EA5 \u1EAD \u1EA7 \u1EA9 \u1EAB \u1EAF \u1EB7 \u1EB1 "
        "\u1EB3 \u1EB5 \u1EDB \u1EE3 \u1EDD \u1EDF \u1EE1 \u1EE9 \u1EF1 \u1EEB \u1EED";
    for (const auto& [text, language] : {std::pair<std::string, std::string>{korean, "ko"}, {vietnamese, "vi"}}) {
        // Preconditions: the text chunker alone keeps each text whole, yet preprocessing takes it
        // past the 128-scalar model input.
        ASSERT_EQ(Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language)),
                  std::vector<std::string>{text});
        ASSERT_GT(Supertonic3UnicodeProcessor::preprocessedScalarCount(text, language), 128u);
        // The manager cuts such a chunk again at spaces into two pieces of at most 128 scalars
        // each; joining them with single spaces gives back the text.
        const auto pieces = speaker->chunks(text, language);
        EXPECT_EQ(pieces.size(), 2u) << language;
        std::string rejoined;
        for (const auto& piece : pieces) {
            EXPECT_LE(Supertonic3UnicodeProcessor::preprocessedScalarCount(piece, language), 128u) << piece;
            rejoined += (rejoined.empty() ? "" : " ") + piece;
        }
        EXPECT_EQ(rejoined, text);
    }
    // No warning is logged while every word fits.
    EXPECT_TRUE(log->messages("Supertonic3Manager").empty());

    // A word too long on its own stays whole, with a warning.
    std::string word;
    // Forty-four copies of one letter make a word of 142 scalars, more than 128 on its own, so it
    // becomes its own piece and a warning is logged.
    for (int i = 0; i < 44; ++i) word += "\u1EBF";
    EXPECT_EQ(speaker->chunks("\u0111i " + word + " \u0111i", "vi"),
              (std::vector<std::string>{"\u0111i", word, "\u0111i"}));
    EXPECT_TRUE(
        logged("Supertonic-3 word of 142 scalars after preprocessing exceeds the 128-scalar model input; "
               "its end will be cut"));
}

TEST_F(Supertonic3ManagerTest, AFailingChunkOrACleanupFailsTheWholeCall) {
    fixture::copyRepository(models.path());
    int draws = 0;
    std::shared_ptr<Supertonic3Manager> speaker;
    // The noise source throws on draw 2 × 144 × 8 + 1 = 2305.
    const auto failSecondChunk = [&] {
        if (++draws > 2 * 144 * 8) throw std::runtime_error("noise source failed");
        return 0.5f;
    };
    speaker = manager(MLComputeUnits::all, failSecondChunk);
    speaker->initialize();
    // The exception leaves synthesize unchanged as std::runtime_error, and the draw count below
    // shows no draw follows the throwing one.
    EXPECT_THROW(speaker->synthesize("One.\n\nTwo.", "en", fixture::voiceStyle(0.5f), 1, 1.0f), std::runtime_error);
    EXPECT_EQ(draws, 2 * 144 * 8 + 1);

    // A cleanup while a chunk is synthesized: its next model lookup finds nothing.
    std::shared_ptr<Supertonic3Manager> cleaned;
    // The lambda captures cleaned by reference, so it calls cleanup() on the manager assigned
    // here, on every draw.
    cleaned = manager(MLComputeUnits::all, [&] {
        cleaned->cleanup();
        return 0.5f;
    });
    cleaned->initialize();
    EXPECT_EQ(
        thrownBy<Supertonic3Error>([&] { cleaned->synthesize("Hello.", "en", fixture::voiceStyle(0.5f)); }).kind(),
        Kind::notInitialized);
    // After the failed call the manager stays cleaned up.
    EXPECT_FALSE(cleaned->isAvailable());
}

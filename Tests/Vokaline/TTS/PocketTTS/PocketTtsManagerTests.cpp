/*
 * Checks the PocketTTS manager against a hub that serves the fixture packs. Synthesis, streaming,
 * sessions and file output must all fail with one error until initialize() succeeds. initialize()
 * loads once, and a failure can be retried with the same manager. cleanup() only clears readiness,
 * and a later initialize() neither fetches nor reads files. Voice cloning works without
 * initialize(), fetching the encoder when it is needed.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/Eventually.h"
#include "Support/FailureText.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFixturePack.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsHubSupport.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsManager.h"
#include "TestPaths.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using vokaline::test::audioFixture;
using lorvane::testing::writeFile;

namespace vokaline {
namespace {

namespace fs = std::filesystem;
using lorvane::testing::failureOf;
using lorvane::testing::TemporaryFolder;
using PocketTtsSynthesizer::AudioFrame;
using PocketTtsSynthesizer::FrameStream;
using vokaline::testing::readAll;
using vokaline::testing::speak;
using Bytes = std::vector<std::uint8_t>;

// The error every synthesis call gives before initialize() and after cleanup().
constexpr const char* notInitializedMessage = "Model PocketTTS model not initialized not found";

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes are read from the highest index down and shifted in. For example, C0 5D with width 2 gives
// 0x5DC0, which is 24000.
std::uint32_t little(const Bytes& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

// The WAV image of a synthesis: mono, 16-bit, 24000 Hz, peak at full scale; its sample count.
std::size_t checkedWavSamples(const Bytes& wav) {
    // These are standard 44-byte PCM header offsets: channels at 22, sample rate at 24, bits per
    // sample at 34, and data byte count at 40.
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(little(wav, 22, 2), 1u);
    EXPECT_EQ(little(wav, 24, 4), 24000u);
    EXPECT_EQ(little(wav, 34, 2), 16u);
    // The size check requires that nothing follows the data. The peak check requires the loudest
    // sample at full scale.
    const std::size_t samples = little(wav, 40, 4) / 2;
    EXPECT_EQ(wav.size(), 44 + 2 * samples);
    int peak = 0;
    for (std::size_t n = 0; n < samples; ++n)
        peak = std::max(peak, std::abs(static_cast<std::int16_t>(little(wav, 44 + 2 * n, 2))));
    EXPECT_EQ(peak, 32767);
    return samples;
}

class PocketTtsManagerTest : public lorvane::testing::PocketTtsHubTest {
protected:
    // Every manager uses fp16 on the GPU, rooted at the test's cache folder.
    std::unique_ptr<PocketTtsManager> manager(PocketTtsLanguage language = PocketTtsLanguage::english) {
        return std::make_unique<PocketTtsManager>(language, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                  models.path());
    }
    std::size_t noticesOfReadiness() {
        std::size_t count = 0;
        for (const auto& entry : log->entries())
            if (entry.category == "PocketTtsManager" && entry.type == platform::SystemLogType::notice &&
                entry.message == "PocketTtsManager initialized")
                ++count;
        return count;
    }
    // The entries of a folder besides the given file.
    static std::size_t othersIn(const fs::path& folder, const fs::path& file) {
        std::size_t count = 0;
        // The comparison adds 1 for each entry that is not the file.
        for (const auto& entry : fs::directory_iterator(folder)) count += entry.path() != file;
        return count;
    }

    TemporaryFolder output;
};

TEST_F(PocketTtsManagerTest, NothingSynthesizesBeforeInitialize) {
    const auto tts = manager();
    EXPECT_FALSE(tts->isAvailable());
    EXPECT_EQ(tts->language(), PocketTtsLanguage::english);
    const fs::path kept = output.path() / "kept.wav";
    writeFile(kept, "the user's file");
    const PocketTtsVoiceData voice;
    // Every entry-point overload must throw modelNotFound before initialize().
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"synthesize", [&] { tts->synthesize("Hello"); }},
        {"synthesize voice data", [&] { tts->synthesize("Hello", voice); }},
        {"detailed", [&] { tts->synthesizeDetailed("Hello", "alba"); }},
        {"streaming", [&] { tts->synthesizeStreaming("Hello"); }},
        {"streaming voice data", [&] { tts->synthesizeStreaming("Hello", voice); }},
        {"session", [&] { tts->makeSession("alba", 0.7f, 1); }},
        {"session voice data", [&] { tts->makeSession(voice); }},
        {"file", [&] { tts->synthesizeToFile("Hello", kept); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            // Reaching this line means the call returned instead of throwing.
            ADD_FAILURE() << name;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound) << name;
            EXPECT_STREQ(error.what(), notInitializedMessage) << name;
        }
    }
    // Nothing fetched or loaded, and the file at the output path is untouched.
    EXPECT_TRUE(requestedPaths().empty());
    EXPECT_FALSE(fs::exists(models.path() / "Models"));
    EXPECT_EQ(contents(kept), "the user's file");
    EXPECT_EQ(othersIn(output.path(), kept), 0u);
}

TEST_F(PocketTtsManagerTest, InitializeLoadsOnceAndCleanupOnlyTakesReadinessAway) {
    const auto tts = manager();
    tts->initialize();
    EXPECT_TRUE(tts->isAvailable());
    EXPECT_TRUE(requested("v2.1/english/mimi_decoder.mlmodelc/model.onnx"));
    EXPECT_EQ(noticesOfReadiness(), 1u);
    const std::int64_t frames = tts->synthesizeDetailed("Hello").frameCount;
    EXPECT_GT(frames, 0);

    // Neither a second initialize() nor one after cleanup() touches the hub or the files.
    hub.clearRequests();
    // Moving the language folder away makes any reread of the model files fail.
    fs::rename(languageRoot(), languageRoot().string() + ".moved");
    tts->initialize();
    // Each initialize() logs the readiness notice again, even when it loads nothing.
    EXPECT_EQ(noticesOfReadiness(), 2u);
    tts->cleanup();
    EXPECT_FALSE(tts->isAvailable());
    EXPECT_EQ(failureOf([&] { tts->synthesize("Hello"); }), notInitializedMessage);
    EXPECT_EQ(failureOf([&] { tts->makeSession(); }), notInitializedMessage);
    // Readiness returns with the files still moved and no hub requests. So the loaded models
    // outlive cleanup().
    tts->initialize();
    EXPECT_TRUE(tts->isAvailable());
    EXPECT_EQ(noticesOfReadiness(), 3u);
    EXPECT_TRUE(requestedPaths().empty());
    fs::rename(languageRoot().string() + ".moved", languageRoot());
    // With the files back in place, the same text gives the same frame count as before.
    EXPECT_EQ(tts->synthesizeDetailed("Hello").frameCount, frames);
}

TEST_F(PocketTtsManagerTest, AFailedInitializeLeavesItNotReadyAndCanBeRetried) {
    // The Italian pack: first with a damaged Mimi decoder, which the load refuses after the download.
    const fs::path pack = fixtures() / "Pack";
    // The Italian pack is served with every fixture file except the decoder, which is replaced
    // below by plain text.
    const std::string damaged = "mimi_decoder.mlmodelc/model.onnx";
    for (const auto& entry : fs::recursive_directory_iterator(pack)) {
        const std::string relative = fs::relative(entry.path(), pack).string();
        if (entry.is_regular_file() && relative != damaged)
            hub.addFileFromDisk(repository, "v2.1/italian/" + relative, entry.path());
    }
    hub.addFile(repository, "v2.1/italian/" + damaged, "not a model");

    const auto tts = manager(PocketTtsLanguage::italian);
    EXPECT_ANY_THROW(tts->initialize());
    EXPECT_FALSE(tts->isAvailable());
    EXPECT_EQ(noticesOfReadiness(), 0u);
    EXPECT_EQ(failureOf([&] { tts->synthesize("Hello"); }), notInitializedMessage);

    // The same manager loads on the next call once the file is whole.
    fs::copy_file(pack / damaged, languageRoot("italian") / damaged, fs::copy_options::overwrite_existing);
    tts->initialize();
    EXPECT_TRUE(tts->isAvailable());
    EXPECT_EQ(noticesOfReadiness(), 1u);
    EXPECT_GT(tts->synthesizeDetailed("Hello").frameCount, 0);

    // A hub that cannot list the pack: the store's error, and still not ready.
    const auto german = manager(PocketTtsLanguage::german);
    // The 404 answers the German listing on every request, so initialize() cannot fetch the pack.
    hub.replyAlways(lorvane::testing::ModelHub::listingPath(repository, "v2.1/german"),
                    lorvane::testing::ModelHub::Reply::answer(404, "gone"));
    EXPECT_ANY_THROW(german->initialize());
    EXPECT_FALSE(german->isAvailable());
}

TEST_F(PocketTtsManagerTest, SynthesizesWavBytesResultsStreamsAndSessions) {
    const auto tts = manager();
    tts->initialize();
    const PocketTtsSynthesizer::SynthesisResult detailed = tts->synthesizeDetailed("Hello there.");
    ASSERT_GT(detailed.frameCount, 0);
    // Each frame holds 1920 samples.
    EXPECT_EQ(detailed.samples.size(), static_cast<std::size_t>(detailed.frameCount) * 1920);
    // The result's audio must be exactly the WAV encoding of its own samples at 24000 Hz.
    EXPECT_EQ(detailed.audio, AudioWAV::data(detailed.samples, 24000, true));
    EXPECT_FALSE(detailed.eosStep.has_value());

    const Bytes wav = tts->synthesize("Hello there.");
    EXPECT_EQ(checkedWavSamples(wav), detailed.samples.size());
    // No seed is passed on: every call draws its own noise.
    EXPECT_NE(wav, tts->synthesize("Hello there."));
    // Same text, different noise: the samples must differ.
    EXPECT_NE(detailed.samples, tts->synthesizeDetailed("Hello there.").samples);

    FrameStream stream = tts->synthesizeStreaming("Hello there.");
    const std::vector<AudioFrame> streamed = readAll(stream);
    EXPECT_EQ(static_cast<std::int64_t>(streamed.size()), detailed.frameCount);
    // A stream also draws fresh noise, so its first frame differs from the detailed result.
    EXPECT_NE(streamed[0].samples, std::vector<float>(detailed.samples.begin(), detailed.samples.begin() + 1920));

    // Sessions take the caller's seed.
    const std::vector<AudioFrame> seeded = speak(tts->makeSession("alba", 0.7f, 42), "Hello there.");
    // No voice means the default voice. Matching the "alba" run under seed 42 shows the default is
    // alba and that the seed fixes the output.
    const std::vector<AudioFrame> again = speak(tts->makeSession(std::nullopt, 0.7f, 42), "Hello there.");
    ASSERT_EQ(seeded.size(), again.size());
    for (std::size_t n = 0; n < seeded.size(); ++n) ASSERT_EQ(seeded[n].samples, again[n].samples) << n;
    // A different seed changes even the first frame.
    EXPECT_NE(speak(tts->makeSession("alba", 0.7f, 43), "Hello there.")[0].samples, seeded[0].samples);
}

TEST_F(PocketTtsManagerTest, TheDefaultVoiceIsTheOneOfTheMomentOfTheCall) {
    const auto tts = manager();
    tts->initialize();
    // A stream under way keeps the voice it started with.
    FrameStream stream = tts->synthesizeStreaming("one two three four five six");
    // One frame is taken before the default voice changes.
    ASSERT_TRUE(stream.next().has_value());
    tts->setDefaultVoice("nobody");
    // The rest of the stream still arrives with the starting voice.
    EXPECT_GT(readAll(stream).size(), 1u);

    // Any name is taken; the next call without one fails in the store's voice loading.
    const std::string voiceError = failureOf([&] { tts->synthesize("Hello"); });
    // The error must be a real failure and not the not-initialized one.
    EXPECT_NE(voiceError, "no error");
    EXPECT_NE(voiceError, notInitializedMessage);
    // The unknown name is requested from the hub as a safetensors file.
    EXPECT_TRUE(requested("v2.1/english/constants_bin/nobody.safetensors"));
    EXPECT_EQ(failureOf([&] { tts->synthesizeDetailed("Hello"); }), voiceError);
    EXPECT_EQ(failureOf([&] { tts->makeSession(); }), voiceError);
    // A name given still wins over the default.
    EXPECT_GT(tts->synthesizeDetailed("Hello", "alba").frameCount, 0);
    tts->setDefaultVoice("alba");
    EXPECT_GT(tts->synthesizeDetailed("Hello").frameCount, 0);
}

TEST_F(PocketTtsManagerTest, OtherCallsGoOnWhileASynthesisRuns) {
    const auto tts = manager();
    tts->initialize();
    std::string longText = "ab";
    // Thirty words make the synthesis long enough to overlap the calls below.
    for (int word = 1; word < 30; ++word) longText += " ab";
    std::optional<std::int64_t> frames;
    std::thread running([&] { frames = tts->synthesizeDetailed(longText).frameCount; });
    // Once the synthesis has said what it speaks, its voice and readiness are read.
    ASSERT_TRUE(lorvane::testing::eventually(
        [&] { return log->contains("PocketTTS synthesizing with custom voice: '" + longText + "'"); }));
    // The synthesis writes this log line once it has read its voice and readiness. Changes made
    // after that must not reach it.
    tts->setDefaultVoice("nobody");
    // cleanup() during a synthesis removes readiness but lets the running synthesis finish.
    tts->cleanup();
    EXPECT_FALSE(tts->isAvailable());
    running.join();
    ASSERT_TRUE(frames.has_value());
    EXPECT_GT(*frames, 0);
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileWritesTheWavOrLeavesTheOldFile) {
    const auto tts = manager();
    const fs::path file = output.path() / "speech.wav";
    writeFile(file, "the user's file");
    tts->initialize();
    log->clear();
    // A umask of 022 turns the default 0666 into the expected 0644.
    const mode_t mask = ::umask(022);
    tts->synthesizeToFile("Hello there.", file);
    ::umask(mask);
    const std::string written = contents(file);
    const Bytes wav(written.begin(), written.end());
    EXPECT_GT(checkedWavSamples(wav), 0u);
    EXPECT_TRUE(log->contains(platform::SystemLogType::notice, "Saved synthesized audio to: speech.wav"));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // Synthesis failures and write failures keep what is there.
    const std::vector<std::pair<const char*, std::function<void()>>> failures = {
        {"unknown voice", [&] { tts->synthesizeToFile("Hello", file, "nobody"); }},
        {"folder is a file", [&] { tts->synthesizeToFile("Hello", file / "inside.wav"); }},
        {"not initialized",
         [&] {
             tts->cleanup();
             tts->synthesizeToFile("Hello", file);
         }},
    };
    // Each failure must leave the old file byte for byte, with no stray file beside it. The "not
    // initialized" entry calls cleanup() first.
    for (const auto& [name, call] : failures) {
        EXPECT_NE(failureOf(call), "no error") << name;
        EXPECT_TRUE(contents(file) == written) << name << ": the old file changed";
        EXPECT_EQ(othersIn(output.path(), file), 0u) << name;
    }
    // The earlier cleanup() left the manager not ready, so it is readied again.
    tts->initialize();

    // A write cut short by a file-size limit (as by a full disk): only this
    // call writes while the limit holds.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so a write past the limit fails in this process instead of killing
    // the test.
    struct rlimit unlimited {};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    struct rlimit limited = unlimited;
    // The limit is restored right after the one call, so only that write is cut short.
    limited.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // The failed synthesizeToFile() must leave no partial WAV.
    const std::string failure = failureOf([&] { tts->synthesizeToFile("Hello there.", file); });
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_NE(failure, "no error");
    EXPECT_TRUE(contents(file) == written) << "the old file changed";
    EXPECT_EQ(othersIn(output.path(), file), 0u);
}

TEST_F(PocketTtsManagerTest, ClonesVoicesWithoutInitializeAndSpeaksThemAfterwards) {
    const auto tts = manager();
    EXPECT_FALSE(tts->isVoiceCloningAvailable());
    // A hub that cannot list the encoder: its error, and the next call fetches again.
    hub.failWithStatuses(lorvane::testing::ModelHub::listingPath(repository, "mimi_encoderv2.mlmodelc"), {404});
    // The listing fails once with 404. The next clone fetches again and succeeds.
    EXPECT_NE(failureOf([&] { tts->cloneVoice(audioFixture("tone-44k-stereo.wav")); }), "no error");
    const PocketTtsVoiceData tone = tts->cloneVoice(audioFixture("tone-44k-stereo.wav"));
    EXPECT_TRUE(requested("mimi_encoderv2.mlmodelc/model.onnx"));
    // Cloning never makes synthesis available.
    EXPECT_FALSE(tts->isAvailable());
    EXPECT_GE(tone.promptLength, 1);
    EXPECT_EQ(tone.audioPrompt.size(), static_cast<std::size_t>(tone.promptLength) * 1024);
    EXPECT_FALSE(tone.cacheSnapshot.has_value());
    // 48000 samples at 1920 per frame give 25 frames.
    const PocketTtsVoiceData fromSamples = tts->cloneVoice(std::vector<float>(48000, 0.25f));
    EXPECT_EQ(fromSamples.promptLength, 25);
    // 100 samples are far below the one-second minimum.
    EXPECT_NE(failureOf([&] { tts->cloneVoice(std::vector<float>(100, 0.25f)); }), "no error");

    const fs::path file = output.path() / "speaker.voice";
    const PocketTtsVoiceData speech = tts->cloneVoiceToFile(audioFixture("speech-16k-mono.wav"), file);
    const PocketTtsVoiceData loaded = tts->loadClonedVoice(file);
    EXPECT_EQ(loaded.audioPrompt, speech.audioPrompt);
    EXPECT_EQ(loaded.promptLength, speech.promptLength);
    tts->saveClonedVoice(tone, output.path() / "tone.voice");
    EXPECT_EQ(tts->loadClonedVoice(output.path() / "tone.voice").audioPrompt, tone.audioPrompt);

    // A voice file that cannot be written: the write error, no voice.
    EXPECT_NE(failureOf([&] { tts->cloneVoiceToFile(audioFixture("speech-16k-mono.wav"), file / "inside.voice"); }),
              "no error");
    // The parent folder does not exist, and the call below must fail.
    EXPECT_FALSE(fs::exists(output.path() / "missing"));
    EXPECT_NE(failureOf([&] {
                  tts->cloneVoiceToFile(audioFixture("speech-16k-mono.wav"), output.path() / "missing" / "x.voice");
              }),
              "no error");

    tts->initialize();
    // Cloning counts as available only after initialize().
    EXPECT_TRUE(tts->isVoiceCloningAvailable());
    const Bytes wav = tts->synthesize("Hello there.", loaded);
    EXPECT_GT(checkedWavSamples(wav), 0u);
    EXPECT_FALSE(speak(tts->makeSession(loaded, 0.7f, 3), "Hello").empty());
    FrameStream stream = tts->synthesizeStreaming("Hello", tone);
    EXPECT_FALSE(readAll(stream).empty());
}

}  // namespace
}  // namespace vokaline

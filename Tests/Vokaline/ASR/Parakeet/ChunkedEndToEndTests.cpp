/*
 * Runs whole transcriptions through AsrManager with scripted models. It checks that long chunked
 * audio decodes to each scripted token exactly once, at the right time, under several chunking
 * configs. It also checks that a progress stream reports the chunk fractions and ends with a
 * failing call's error. Audio past some length is shown to go through transcribeDiskBacked and
 * leave the temporary folder empty. The file also pins the dual-decode arbitration rule and its
 * log line. The fixture points XDG_DATA_HOME at a fresh temporary folder for every test.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/ChunkProcessor.h"
#include "Vokaline/ASR/Parakeet/ScriptedRecognizer.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Shared/AudioWAV.h"

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::testing::loadScriptedModels;
using vokaline::testing::ScriptedAudio;
using vokaline::testing::toneRecognizer;
using vokaline::testing::ToneScript;
namespace fs = std::filesystem;

namespace {

// 40 s whose frames script a token every 9 frames (ids 300, 301, …), blank elsewhere.
struct LongScript {
    // The scripted audio, the token ids in order, and the frame each token is placed on; the three
    // are read together by the decoding checks.
    std::vector<float> samples;
    std::vector<int> tokens;
    std::vector<int> frames;

    LongScript() {
        // 640000 samples is 500 frames of 1280 samples, which is 40 s at 16000 Hz.
        ScriptedAudio audio(640000);
        // Frames 5, 14, … 491 give 55 tokens, ids 300 through 354; 500 would pass the 495 bound.
        for (int f = 5, id = 300; f < 495; f += 9, ++id) {
            audio.set(static_cast<size_t>(f), id, 0.9f, 1);
            tokens.push_back(id);
            frames.push_back(f);
        }
        samples = audio.samples();
    }
};

class ChunkedEndToEnd : public ::testing::Test {
protected:
    // The folder is declared before the environment override, so it exists when the variable is
    // set. Members are destroyed in reverse order, so the variable is restored before the folder
    // goes.
    lorvane::testing::TemporaryFolder data;
    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};

    std::shared_ptr<AsrManager> recognizer(const ASRConfig& config) {
        auto made = AsrManager::create(config, loadScriptedModels(AsrModelVersion::v3));
        // Waits for the manager's background work before any transcription uses it.
        made->waitForBackgroundWork();
        return made;
    }

    // Long audio through every chunked path decodes to exactly `ids`, each token within a frame of its onset
    // (one frame later past the first seam with mel context).
    void expectChunkedDecoding(const std::vector<float>& samples, const std::vector<int>& ids,
                               const std::vector<int>& onsets,
                               const std::function<std::shared_ptr<AsrManager>(const ASRConfig&)>& make) {
        struct Case {
            std::string name;
            int concurrency;
            bool melContext;
            bool dualDecode;
            int shift;
        };
        // Only the mel-context cases allow a token to land one frame later than its onset; the
        // others must match within a frame.
        for (const Case& c : std::vector<Case>{{"mel context, one worker", 1, true, false, 1},
                                               {"mel context, four workers", 4, true, false, 1},
                                               {"no mel context", 4, false, false, 0},
                                               {"dual decode", 4, false, true, 0}}) {
            ASRConfig config;
            config.parallelChunkConcurrency = c.concurrency;
            config.melChunkContext = c.melContext;
            config.dualDecodeArbitration = c.dualDecode;
            const auto asr = make(config);
            TdtDecoderState state(2);
            const ASRResult result = asr->transcribe(std::span<const float>(samples), state);
            std::vector<int> decoded;
            for (const auto& timing : *result.tokenTimings) decoded.push_back(timing.tokenId);
            EXPECT_EQ(decoded, ids) << c.name;
            ASSERT_EQ(decoded.size(), onsets.size()) << c.name;
            for (size_t k = 0; k < decoded.size(); ++k) {
                // Delay 1: a token on frame f starts at (f − 1) × 0.08 s.
                const double frame = (*result.tokenTimings)[k].startTime / 0.08 + 1;
                EXPECT_GE(frame, onsets[k] - 1e-6) << c.name << " token " << k;
                EXPECT_LE(frame, onsets[k] + c.shift + 1e-6) << c.name << " token " << k;
            }
            // Duration comes from the sample count: 640000 / 16000 = 40 s.
            EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(samples.size()) / 16000);
            EXPECT_NEAR(result.confidence, 0.9, 1e-5);
            // Each manager's background work ends before the next case builds another.
            asr->waitForBackgroundWork();
        }
    }
};

}  // namespace

TEST_F(ChunkedEndToEnd, LongScriptedAudioDecodesToItsTokensOnce) {
    const LongScript script;
    expectChunkedDecoding(script.samples, script.tokens, script.frames,
                          [this](const ASRConfig& config) { return recognizer(config); });
}

TEST_F(ChunkedEndToEnd, ProgressSessionOfALongTranscription) {
    const auto asr = recognizer(ASRConfig::defaultConfig());
    const auto stream = asr->transcriptionProgressStream();
    // 240001 samples is one sample past 240000, which is enough to make this transcription
    // chunked.
    const std::vector<float> samples = ScriptedAudio(240001).samples();
    TdtDecoderState state(2);
    asr->transcribe(std::span<const float>(samples), state);
    // Three values: 0.0 at the start, 186 × 1280 / 240001 (about 0.992) after the first chunk, and
    // 1.0 at the end.
    EXPECT_EQ(stream->drain(), (std::deque<double>{0.0, 186.0 * 1280 / 240001, 1.0}));
    EXPECT_TRUE(state.hiddenState->value(int64_t{0}) == 0 && !state.lastToken);  // the caller's state is untouched

    // Each call returns a new stream object, and the new one starts again at 0.0.
    const auto next = asr->transcriptionProgressStream();
    EXPECT_NE(next, stream);
    EXPECT_EQ(next->next(), 0.0);

    // A failing long transcription ends the stream with its error.
    AsrModels broken = *asr->asrModels();
    broken.joint = broken.decoder;  // the wrong model: its prediction fails
    asr->loadModels(broken);
    EXPECT_ANY_THROW(asr->transcribe(std::span<const float>(samples), state));
    std::string streamError;
    try {
        // drain throws the error that ended the failed transcription; the test only checks that
        // its message is non-empty.
        next->drain();
    } catch (const std::exception& error) {
        streamError = error.what();
    }
    EXPECT_FALSE(streamError.empty());
}

TEST_F(ChunkedEndToEnd, LongFilesByLength) {
    lorvane::testing::TemporaryFolder temporary;
    lorvane::testing::ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    lorvane::testing::TemporaryFolder files;
    // Writes `seconds` of a sine tone of amplitude 0.3 at 16000 Hz as a WAV file in `files` and
    // returns its path.
    const auto writeWav = [&](const std::string& name, double seconds) {
        std::vector<float> tone(static_cast<size_t>(seconds * 16000));
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.07));
        const auto bytes = AudioWAV::data(tone, 16000, false);
        lorvane::testing::writeFile(files / name, std::string(bytes.begin(), bytes.end()));
        return files / name;
    };
    // Subclass that counts calls to transcribeDiskBacked and then defers to the base
    // implementation.
    struct DiskWatch : AsrManager {
        using AsrManager::AsrManager;
        int diskBacked = 0;
        bool sawTemporaryFile = false;
        fs::path folder;
        ASRResult transcribeDiskBacked(const fs::path& file, TdtDecoderState& state, std::optional<Language> language,
                                       std::stop_token stop) override {
            ++diskBacked;
            return AsrManager::transcribeDiskBacked(file, state, language, stop);
        }
    };
    const auto asr = std::make_shared<DiskWatch>(ASRConfig::defaultConfig(), loadScriptedModels(AsrModelVersion::v3));
    asr->waitForBackgroundWork();
    TdtDecoderState state(2);

    // A 20 s file is transcribed without the disk-backed path, while the 31 s file below takes it.
    const ASRResult twenty = asr->transcribe(writeWav("20s.wav", 20), state);
    EXPECT_EQ(asr->diskBacked, 0);
    EXPECT_DOUBLE_EQ(twenty.duration, 20.0);

    const ASRResult thirtyOne = asr->transcribe(writeWav("31s.wav", 31), state);
    EXPECT_EQ(asr->diskBacked, 1);
    EXPECT_DOUBLE_EQ(thirtyOne.duration, 31.0);
    // TMPDIR points at `temporary`, so any temporary file from the disk-backed path would show
    // here; the folder is empty after success.
    EXPECT_TRUE(fs::is_empty(temporary.path()));

    AsrModels broken = *asr->asrModels();
    broken.joint = broken.decoder;
    asr->loadModels(broken);
    // The failing transcription still goes through the disk-backed path and also leaves no
    // temporary file behind.
    EXPECT_ANY_THROW(asr->transcribe(files / "31s.wav", state));
    EXPECT_EQ(asr->diskBacked, 2);
    EXPECT_TRUE(fs::is_empty(temporary.path()));

    // Streaming off: read whole, whatever the length.
    ASRConfig whole;
    // With streaming off, even the 31 s file is read whole and never takes the disk-backed path.
    whole.streamingEnabled = false;
    const auto reader = std::make_shared<DiskWatch>(whole, loadScriptedModels(AsrModelVersion::v3));
    EXPECT_DOUBLE_EQ(reader->transcribe(files / "31s.wav", state).duration, 31.0);
    EXPECT_EQ(reader->diskBacked, 0);
    reader->waitForBackgroundWork();
    asr->waitForBackgroundWork();
}

TEST(DualDecode, Arbitration) {
    struct Case {
        std::string name;
        DualDecodeProbe probe;
        char choice;
    };
    const std::vector<Case> cases = {
        {"C wins", {100, 100, 120, 0.90f, 0.90f, 0.92f, 1.0f, 1.2f, 0.8f}, 'C'},
        {"C too confident, B better", {100, 85, 120, 0.90f, 0.905f, 0.94f, 0.85f, 1.2f, 0.8f}, 'B'},
        {"B not better enough", {100, 85, 120, 0.90f, 0.9005f, 0.94f, 0.85f, 1.2f, 0.8f}, 'A'},
        {"B far too short", {100, 50, 100, 0.90f, 0.99f, 0.90f, 0.5f, 1.0f, 1.0f}, 'A'},
        {"no A tokens", {0, 5, 9, -INFINITY, 0.99f, 0.99f, 1.0f, 1.0f, 1.0f}, 'A'},
        {"C agreement too low", {100, 100, 120, 0.90f, 0.90f, 0.90f, 1.0f, 1.2f, 0.7f}, 'A'},
        {"NaN compares false", {100, 80, 120, 0.90f, NAN, NAN, 0.8f, 1.2f, 0.8f}, 'A'},
    };
    for (const Case& c : cases) EXPECT_EQ(arbitrateDualDecode(c.probe), c.choice) << c.name;

    // With no tokens the confidences print as -inf, and the ratios print with one decimal.
    const DualDecodeProbe empty{0, 0, 0, -INFINITY, -INFINITY, -INFINITY, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(dualDecodeProbeLine(empty, 'A'),
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
    // Confidences print in shortest form, with 1e-5 shown as 1e-05, while the ratios keep their
    // exact values.
    const DualDecodeProbe values{16, 13, 20, 0.8125f, 1e-5f, 0.1f, 0.8125f, 1.25f, 0.75f};
    EXPECT_EQ(dualDecodeProbeLine(values, 'C'),
              "[dual-decode probe] A=(n=16, conf=0.8125) B=(n=13, conf=1e-05) C=(n=20, conf=0.1) B/A=0.8125 "
              "C/A=1.25 C-agree=0.75 -> C");
}

TEST_F(ChunkedEndToEnd, FortySecondsOfTonesDecodeToTheirTokens) {
    const ToneScript tones(40);
    // A 40 s tone script must give more than 40 tokens for the decoding check to mean anything.
    ASSERT_GT(tones.ids.size(), 40u);
    expectChunkedDecoding(tones.samples, tones.ids, tones.onsets, toneRecognizer);

    // Every silence-aligned start after the first lies in a gap between tones.
    const ArrayAudioSampleSource source(tones.samples);
    const ChunkProcessor processor(source, static_cast<int64_t>(tones.samples.size()));
    // For each start after the first, one frame on either side of it must lie in a silent gap.
    const auto plan = processor.silenceAlignedChunkStarts(239360, 162 * 1280, false);
    ASSERT_GT(plan.size(), 2u);
    for (size_t i = 1; i < plan.size(); ++i) {
        EXPECT_TRUE(tones.silentBetween(plan[i].start - 1280, plan[i].start + 1280)) << plan[i].start;
    }
}

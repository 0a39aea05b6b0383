/*
 * Tests the streaming helpers the engines share. processRemainingAudio cuts pending samples into
 * fixed chunks and passes each one to a callback. resetSharedState clears the shared buffers, and
 * appendAudio converts a PCM buffer before appending it. The last test checks that optional engine
 * capabilities are found by dynamic_cast. Inputs come from numbered, so every sample is distinct;
 * comparing a chunk with a slice of the original shows which samples it held and in what order.
 */
#include "Platform/Audio/PCMBuffer.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <cmath>
#include <numeric>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace vokaline;
using platform::AudioFormat;
using platform::PCMBuffer;
using platform::SampleType;
using vokaline::test::numbered;

namespace {

// Copies count samples starting at from, then pads the copy with zeros up to padTo so a padded
// final chunk can be compared whole; with padTo 0 nothing is added, and from plus count must not
// pass the end.
std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t count, size_t padTo = 0) {
    std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(from),
                            samples.begin() + static_cast<std::ptrdiff_t>(from + count));
    if (part.size() < padTo) part.resize(padTo, 0.0f);
    return part;
}

// One table row: the name shown in the trace, how many samples are pending and the chunk size in
// samples.
struct TailCase {
    const char* name;
    size_t pending;
    size_t chunk;
    std::vector<std::pair<size_t, size_t>> chunks;  // (first sample, real samples) of each call
};

TEST(StreamingAsrUtils, RemainingAudioRunsEveryChunkThenThePaddedRest) {
    const std::vector<TailCase> cases = {
        {"empty", 0, 2560, {}},
        {"one sample", 1, 2560, {{0, 1}}},
        {"one chunk", 2560, 2560, {{0, 2560}}},
        {"a chunk and a half", 3840, 2560, {{0, 2560}, {2560, 1280}}},
        {"three chunks", 7680, 2560, {{0, 2560}, {2560, 2560}, {5120, 2560}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> original = numbered(c.pending);
        std::vector<float> pending = original;
        std::vector<std::vector<float>> seen;
        const bool ran = StreamingAsrUtils::processRemainingAudio(
            pending, static_cast<int64_t>(c.chunk),
            [&](std::span<const float> chunk) { seen.emplace_back(chunk.begin(), chunk.end()); });
        // ran is true only when at least one chunk was handed over; an empty buffer returns false
        // without calling the callback.
        EXPECT_EQ(ran, !c.chunks.empty());
        // pending is cleared on success even when the last chunk was padded; 3840 samples give one
        // chunk of 2560, then 1280 real samples followed by 1280 zeros.
        EXPECT_TRUE(pending.empty());
        ASSERT_EQ(seen.size(), c.chunks.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], slice(original, c.chunks[i].first, c.chunks[i].second, c.chunk)) << "call " << i;
    }
}

TEST(StreamingAsrUtils, AFailingChunkStaysPendingWithWhatFollows) {
    const std::vector<float> original = numbered(6400);  // two and a half chunks of 2560
    // failingCall counts from zero, so 1 makes the second chunk throw and 2 makes the padded third
    // chunk throw.
    for (const int failingCall : {1, 2}) {
        SCOPED_TRACE(failingCall);
        std::vector<float> pending = original;
        int calls = 0;
        EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(pending, 2560,
                                                              [&](std::span<const float>) {
                                                                  if (calls++ == failingCall)
                                                                      throw std::runtime_error("model failed");
                                                              }),
                     std::runtime_error);
        // The chunks before the failure are gone; the failed tail keeps its padding.
        const size_t done = static_cast<size_t>(failingCall) * 2560;
        // For failingCall 1, done is 2560 and the 3840 samples from there stay unpadded; for 2,
        // done is 5120 and the remaining 1280 samples stay with the 1280 zeros the callback saw.
        EXPECT_EQ(pending, slice(original, done, original.size() - done, failingCall == 2 ? 2560 : 0));
    }
    std::vector<float> pending = original;
    // A chunk size of zero is refused with ASRError before anything is removed, so pending still
    // equals the original.
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(pending, 0, [](std::span<const float>) {}), ASRError);
    EXPECT_EQ(pending, original);
}

TEST(StreamingAsrUtils, SharedStateResetsAndAudioIsConvertedBeforeAppending) {
    std::vector<float> audio = {0.5f, 0.25f};
    std::vector<int64_t> tokens = {7, 8, 9};
    int64_t chunks = 12;
    // All three are cleared or zeroed through the references passed in.
    StreamingAsrUtils::resetSharedState(audio, tokens, chunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(chunks, 0);

    const AudioConverter converter;
    // One second of a 440 Hz sine at 44.1 kHz on both channels, float32 and not interleaved.
    PCMBuffer stereo = *PCMBuffer::make({44100, 2, SampleType::float32, false}, 44100);
    stereo.setFrameLength(44100);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 44100; ++i)
            stereo.floatChannelData(c)[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 44100.0));
    audio = {9.0f};
    StreamingAsrUtils::appendAudio(stereo, converter, audio);
    // The second of audio becomes about 16000 samples appended after the existing 9.0f, which
    // stays first; the tolerance of two allows for rounding in the conversion.
    EXPECT_NEAR(static_cast<double>(audio.size()), 1 + 16000, 2);
    EXPECT_EQ(audio.front(), 9.0f);

    // Integer samples of three channels cannot be converted: nothing is appended.
    PCMBuffer integers = *PCMBuffer::make({48000, 3, SampleType::int16, false}, 10);
    integers.setFrameLength(10);
    const std::vector<float> before = audio;
    EXPECT_ANY_THROW(StreamingAsrUtils::appendAudio(integers, converter, audio));
    EXPECT_EQ(audio, before);
}

// An engine with the interface alone, and one that also reports ends of utterance.
class PlainEngine : public StreamingAsrManager {
public:
    // Every override is empty or returns an empty string, so the engine serves only as a target
    // for the capability casts.
    std::string displayName() const override { return "plain"; }
    void loadModels() override {}
    void appendAudio(const PCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {}
    void cleanup() noexcept override {}
    void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
    std::string getPartialTranscript() const override { return ""; }
};

// Adds only StreamingAsrEouProvider and returns a fixed 640, so a cast through the base reference
// can be shown to reach this object.
class EouEngine : public PlainEngine, public StreamingAsrEouProvider {
public:
    std::vector<int64_t> getEouTimestampsMs() const override { return {640}; }
};

TEST(StreamingAsrManager, CapabilitiesAreFoundAtRunTime) {
    const auto capabilities = [](StreamingAsrManager& engine) {
        // The vector holds the results of the token timestamp, raw token and end-of-utterance
        // provider casts, in that order.
        return std::vector<bool>{dynamic_cast<StreamingAsrTokenTimestampProvider*>(&engine) != nullptr,
                                 dynamic_cast<StreamingAsrRawTokenProvider*>(&engine) != nullptr,
                                 dynamic_cast<StreamingAsrEouProvider*>(&engine) != nullptr};
    };
    PlainEngine plain;
    EouEngine eou;
    EXPECT_EQ(capabilities(plain), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(capabilities(eou), (std::vector<bool>{false, false, true}));
    // The cast goes across from the manager base to the unrelated provider base and reaches
    // EouEngine's override.
    StreamingAsrManager& held = eou;
    EXPECT_EQ(dynamic_cast<StreamingAsrEouProvider&>(held).getEouTimestampsMs(), std::vector<int64_t>{640});
}

}  // namespace

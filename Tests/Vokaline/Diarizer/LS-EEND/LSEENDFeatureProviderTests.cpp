/*
 * Tests StreamingChunkQueue, which hands out fixed chunks of frames with left and right context
 * and compacts its buffer in place. It also tests LSEENDFeatureProvider, which queues audio at the
 * model rate, turns it into mean-normalised log-mel frames and fills the model input one chunk at
 * a time. A written-out reference recipe checks the features. Other tests check when a chunk is
 * ready, the first chunk's warm-up mask, silence padding at the end of a stream, and snapshots
 * with rollback. They also check that bad rates and missing files leave the provider untouched.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDFeatureProvider.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDTestSupport.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"
#include "Vokaline/Shared/AudioWAV.h"

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::test;

namespace {

// Numbered floats 1, 2, 3, …: where a chunk came from shows in its values.
std::vector<float> countingFrom(int first, int count) {
    std::vector<float> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), static_cast<float>(first));
    return values;
}

std::vector<float> spanValues(std::span<const float> span) { return {span.begin(), span.end()}; }

// A mix of three tones that moves between bands over time.
std::vector<float> varyingAudio(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / lseendRate;
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t) * (1 + std::sin(3 * t)) +
                           0.2 * std::sin(2 * std::numbers::pi * (1500 + 500 * t) * t) +
                           0.05 * std::sin(2 * std::numbers::pi * 3100 * t));
    }
    return samples;
}

// The feature recipe written out: frame i covers a periodic Hann window of 400
// samples centred on stream sample 160 i (zeros before the stream), a 512-point
// DFT, the mel filterbank, log10 of the power floored at 1e-10, then minus the
// running mean of every frame so far, this one included.
std::vector<float> referenceFeatures(const std::vector<float>& audio, int frames) {
    // 24 mel bands over 0 to 8000 Hz, the top being half the 16 kHz rate.
    const int nFFT = 512, win = 400, hop = 160, bands = 24;
    const auto window = AudioMelSpectrogram::createHannWindow(win, true);
    const auto filters = AudioMelSpectrogram::createMelFilterbank(nFFT, bands, lseendRate, 0, 8000);
    std::vector<double> mean(bands, 0.0);
    std::vector<float> result;
    for (int i = 0; i < frames; ++i) {
        std::vector<double> frame(nFFT, 0.0);
        for (int n = 0; n < win; ++n) {
            // The sample is 160 i − 200 + n, centring the 400-sample window on 160 i; indices
            // before 0 or past the end stay zero.
            const long sample = long(i) * hop - win / 2 + n;
            if (sample >= 0 && sample < long(audio.size()))
                frame[size_t((nFFT - win) / 2 + n)] = audio[size_t(sample)] * window[size_t(n)];
        }
        std::vector<double> power(nFFT / 2 + 1);
        // A direct DFT over bins 0 to 256, slow but free of any FFT code under test.
        for (int k = 0; k <= nFFT / 2; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < nFFT; ++n) {
                re += frame[size_t(n)] * std::cos(2 * std::numbers::pi * k * n / nFFT);
                im -= frame[size_t(n)] * std::sin(2 * std::numbers::pi * k * n / nFFT);
            }
            power[size_t(k)] = re * re + im * im;
        }
        for (int b = 0; b < bands; ++b) {
            double energy = 0;
            for (int k = 0; k <= nFFT / 2; ++k) energy += filters[size_t(b)][size_t(k)] * power[size_t(k)];
            const double value = std::log10(std::max(energy, 1e-10));
            // Incremental mean: band values 2 then 4 give means 2 then 3 and outputs 0 then 1, so
            // frame 0 always comes out 0.
            mean[size_t(b)] += (value - mean[size_t(b)]) / (i + 1);
            result.push_back(float(value - mean[size_t(b)]));
        }
    }
    return result;
}

// The normalised frames the provider has queued, after the left-context zeros.
std::vector<float> queuedFrames(const LSEENDFeatureProvider& provider) {
    const auto queue = provider.melQueue();
    const auto& buffer = queue.buffer();
    // The leading left-context zeros are skipped so index 0 is the first real frame.
    return {buffer.begin() + queue.leftContextFloats(), buffer.end()};
}

struct ProviderState {
    std::vector<float> mel, audio, mean;
    int64_t melHead, audioHead, count, maskEnd;
    bool operator==(const ProviderState&) const = default;
};

// Captures both queues' buffers and heads, the CMN mean and count, and the decoder mask end, for
// whole-state comparison.
ProviderState providerStateOf(const LSEENDFeatureProvider& provider) {
    const auto mel = provider.melQueue();
    const auto audio = provider.audioQueue();
    return {mel.buffer(), audio.buffer(),      provider.cmnMean(),       mel.head(),
            audio.head(), provider.cmnCount(), provider.decoderMaskEnd()};
}

}  // namespace

TEST(StreamingChunkQueue, ChunksComeWithTheirContext) {
    // Frames of 2 floats: chunks of 3 frames, 2 frames of left context, 1 of right.
    StreamingChunkQueue queue(3, 2, 1, 2);
    // A padded chunk is (3 + 2 + 1) frames × 2 floats = 12.
    EXPECT_EQ(queue.paddedChunkFloats(), 12);
    EXPECT_EQ(queue.buffer(), std::vector<float>(4, 0.0f));
    // The left-context zeros already count as contents, so the queue is not empty.
    EXPECT_FALSE(queue.isEmpty());
    EXPECT_FALSE(queue.popNextChunk());

    queue.append(countingFrom(1, 7));
    // A chunk needs 3 frames plus 1 frame of right context, 8 floats; 7 fall one short.
    EXPECT_EQ(queue.readyChunks(), 0);
    queue.append(countingFrom(8, 1));
    EXPECT_EQ(queue.readyChunks(), 1);
    EXPECT_TRUE(queue.hasChunk());
    // Four context zeros, the chunk 1 to 6, and 7, 8 as right context.
    EXPECT_EQ(spanValues(*queue.popNextChunk()), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The head moves one chunk, 6 floats; the 6 unread floats 3 to 8 are the next chunk's left
    // context and frame.
    EXPECT_EQ(queue.head(), 6);
    EXPECT_EQ(queue.unreadFloats(), 6);

    queue.append(countingFrom(9, 15));  // up to 23: two more chunks and a part
    // Unread floats now run 3 to 23; two chunks with their contexts need 4 + 12 + 2 = 18 floats,
    // and a third would need 24.
    EXPECT_EQ(queue.readyChunks(), 2);
    // The append would have outgrown two padded chunks: the read front went first.
    EXPECT_EQ(queue.buffer().front(), 3);
    EXPECT_EQ(queue.head(), 0);
    EXPECT_EQ(spanValues(*queue.popAllChunks()), countingFrom(3, 18));  // two chunks and one context
    EXPECT_EQ(queue.head(), 12);
    EXPECT_EQ(queue.readyChunks(), 0);
    EXPECT_FALSE(queue.popAllChunks());

    queue.reset();
    EXPECT_EQ(queue.buffer(), std::vector<float>(4, 0.0f));
    EXPECT_EQ(queue.head(), 0);
}

TEST(StreamingChunkQueue, SteadyStreamingReusesItsBuffer) {
    StreamingChunkQueue queue(40, 6, 3, 24);
    // Room for two padded chunks: 2 × 49 frames × 24 floats.
    const size_t room = size_t(2 * queue.paddedChunkFloats());
    EXPECT_GE(queue.buffer().capacity(), room);
    const auto frames = countingFrom(0, int(queue.chunkFloats()));
    for (int i = 0; i < 50; ++i) {
        queue.append(frames);
        while (queue.popNextChunk()) {}
        // Compacting before growth keeps the buffer within that room across 50 appends.
        EXPECT_LE(queue.buffer().capacity(), room) << i;
    }
    // A copy (as in a snapshot) keeps the room.
    const StreamingChunkQueue copy = queue;
    EXPECT_GE(copy.buffer().capacity(), room);
    queue.reset();
    EXPECT_GE(queue.buffer().capacity(), room);
}

TEST(LSEENDFeatureProvider, FeaturesFollowTheRecipe) {
    LSEENDFeatureProvider provider(lseendModel()->metadata());
    EXPECT_EQ(provider.flushSampleCount(), 160 * (6 + 2 * 4) + 256);
    const auto audio = varyingAudio(2 * samplesPerChunk + 1000);
    // With the last argument true the audio becomes feature frames at once, whole audio chunks
    // only, so the extra 1000 samples add no frames.
    provider.enqueueAudio(audio, std::nullopt, true);
    const auto frames = queuedFrames(provider);
    ASSERT_EQ(frames.size(), size_t(80 * 24));  // two whole audio chunks
    EXPECT_EQ(provider.cmnCount(), 80);
    const auto reference = referenceFeatures(audio, 80);
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_NEAR(frames[i], reference[i], 5e-3f) << i;
    // The running mean includes the current frame, so the first frame is all zeros.
    EXPECT_EQ(std::vector<float>(frames.begin(), frames.begin() + 24), std::vector<float>(24, 0.0f));
}

TEST(LSEENDFeatureProvider, ReadyChunksNeedAChunkAndTheRightContext) {
    const LSEENDFeatureProvider provider(lseendModel()->metadata());
    StreamingChunkQueue queue = provider.melQueue();
    EXPECT_EQ(queue.readyChunks(), 0);
    const std::vector<float> frame(24, 1.0f);
    // 42 frames; the next makes 43, the 40 chunk frames plus the 3 of right context that 49 − 40 −
    // 6 leaves.
    for (int i = 0; i < 4 * 10 + 6 - 4; ++i) queue.append(frame);
    EXPECT_EQ(queue.readyChunks(), 0);
    queue.append(frame);
    EXPECT_EQ(queue.readyChunks(), 1);
    EXPECT_EQ(queue.paddedChunkFloats(), 49 * 24);
}

TEST(LSEENDFeatureProvider, TheFirstChunkCarriesTheConvolutionDelay) {
    LSEENDFeatureProvider provider(lseendModel()->metadata());
    provider.enqueueAudio(varyingAudio(5 * samplesPerChunk), 16000.0, false);
    const auto first = provider.emitNextChunk();
    ASSERT_TRUE(first);
    // The first chunk's mask zeroes its first two model frames, matching its two warm-up frames.
    EXPECT_EQ(values(*first->decoderMask()), (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(first->warmupFrames, 2);
    EXPECT_EQ(provider.decoderMaskEnd(), 10);
    for (int chunk = 2; chunk <= 3; ++chunk) {
        const auto next = provider.emitNextChunk();
        ASSERT_TRUE(next) << chunk;
        // The same input object comes back each time, refilled in place, which is why first's
        // features below are chunk 3's.
        EXPECT_EQ(next, first);
        EXPECT_EQ(values(*next->decoderMask()), std::vector<float>(10, 1.0f));
        EXPECT_EQ(next->warmupFrames, 0);
    }
    // The features of chunk 3 start 2 × 40 frames into the stream, 6 frames of context before.
    const auto frames = queuedFrames(provider);
    const auto loaded = values(*first->melFeatures());
    // Chunk 3 starts at frame 80; its loaded window begins 6 frames earlier and runs 49 frames.
    EXPECT_EQ(loaded, std::vector<float>(frames.begin() + (80 - 6) * 24, frames.begin() + (80 - 6 + 49) * 24));
}

TEST(LSEENDFeatureProvider, TheEndOfStreamPadsToWholeChunks) {
    LSEENDFeatureProvider provider(lseendModel()->metadata());
    // The audio context that stays unread after a full drain.
    const int64_t context = 256 + 256 - 160;
    provider.enqueueAudio(varyingAudio(10000), std::nullopt, false);
    // Silence is added until the audio past that context is a whole number of audio chunks,
    // covering the queued audio and the flush.
    provider.drainRightContextWithSilence(false);
    int64_t unread = provider.audioQueue().unreadFloats();
    EXPECT_EQ((unread - context) % int64_t(samplesPerChunk), 0);
    EXPECT_GE(unread, 256 + 10000 + provider.flushSampleCount());

    // Draining with true converts everything beyond the context into features, in whole 40-frame
    // chunks.
    provider.drainRightContextWithSilence(true);
    EXPECT_EQ(provider.audioQueue().unreadFloats(), context);
    const int64_t frames = provider.cmnCount();
    EXPECT_EQ(frames % 40, 0);

    // A further drain with false only pads again: no new frames, so the CMN count is unchanged.
    provider.drainRightContextWithSilence(false);
    unread = provider.audioQueue().unreadFloats();
    EXPECT_EQ((unread - context) % int64_t(samplesPerChunk), 0);
    EXPECT_GE(unread, context + provider.flushSampleCount());
    EXPECT_EQ(provider.cmnCount(), frames);

    // The audio and its end silence span 78 feature frames: two model chunks,
    // both ready, since the feature queue gets its right context as well.
    LSEENDFeatureProvider ending(lseendModel()->metadata());
    ending.enqueueAudio(varyingAudio(10000), std::nullopt, true);
    ending.drainRightContextWithSilence(true);
    EXPECT_EQ(ending.readyChunks(), 2);
}

TEST(LSEENDFeatureProvider, RollbackRestoresTheStreamWithOrWithoutTheState) {
    const auto model = lseendModel();
    LSEENDFeatureProvider provider(model->metadata());
    provider.enqueueAudio(varyingAudio(6 * samplesPerChunk), std::nullopt, true);
    // Every state value counts model calls, so after this one call they read 1.
    model->predict(*provider.emitNextChunk());

    auto snapshot = provider.takeSnapshot();
    const ProviderState before = providerStateOf(provider);
    model->predict(*provider.emitNextChunk());
    provider.enqueueAudio(varyingAudio(samplesPerChunk), std::nullopt, true);
    ASSERT_NE(providerStateOf(provider), before);
    // With true the queues, CMN and mask end return, but the model state keeps the second
    // prediction, so it reads 2, not 1.
    provider.rollback(std::move(snapshot), true);
    EXPECT_EQ(providerStateOf(provider), before);
    EXPECT_EQ(values(*provider.input()->state().encRetScale), std::vector<float>{2});

    snapshot = provider.takeSnapshot();
    const auto* snapshotArray = snapshot.state.decRetKv.get();
    model->predict(*provider.emitNextChunk());
    EXPECT_EQ(values(*provider.input()->state().encRetScale), std::vector<float>{3});
    // With false the state returns as well, from 3 back to 2, through the snapshot's own arrays
    // rather than copies.
    provider.rollback(std::move(snapshot), false);
    EXPECT_EQ(providerStateOf(provider), before);
    EXPECT_EQ(values(*provider.input()->state().encRetScale), std::vector<float>{2});
    EXPECT_EQ(provider.input()->state().decRetKv.get(), snapshotArray);
    // The restored array is also bound as the backing for the dec_kv_new output, so the next
    // prediction writes straight into it.
    EXPECT_EQ(provider.input()->predictionOptions().outputBackings.at("dec_kv_new").get(), snapshotArray);
    model->predict(*provider.emitNextChunk());
    // That third prediction fills the snapshot's array with 3s.
    EXPECT_EQ(values(*snapshotArray), std::vector<float>(size_t(snapshotArray->count()), 3.0f));
}

TEST(LSEENDFeatureProvider, AudioIsQueuedAtTheModelRate) {
    const auto model = lseendModel();
    const auto audio = varyingAudio(3000);
    const auto unread = [](const LSEENDFeatureProvider& p) {
        const auto queue = p.audioQueue();
        // Unread audio past the head, skipping the 256 floats queued before the real samples.
        return std::vector<float>(queue.buffer().begin() + queue.head() + 256, queue.buffer().end());
    };
    for (const std::optional<double> rate : {std::optional<double>(), std::optional<double>(16000.0)}) {
        LSEENDFeatureProvider provider(model->metadata());
        provider.enqueueAudio(audio, rate, false);
        EXPECT_EQ(unread(provider), audio);
        // Empty input adds nothing, even at a rate that would need resampling.
        provider.enqueueAudio({}, 8000.0, false);
        EXPECT_EQ(unread(provider), audio);
    }

    LSEENDFeatureProvider provider(model->metadata());
    provider.enqueueAudio(sine(440, 8000, 8000, 0.5f), 8000.0, false);
    // One second at 8 kHz resamples to about 16000 samples at the model rate.
    EXPECT_NEAR(double(provider.audioQueue().unreadFloats() - 256), 16000, 100);

    const ProviderState before = providerStateOf(provider);
    // A negative rate is refused before anything is queued, so the state is unchanged.
    EXPECT_ANY_THROW(provider.enqueueAudio(audio, -5.0, true));
    EXPECT_EQ(providerStateOf(provider), before);
    lorvane::testing::TemporaryFolder folder;
    EXPECT_ANY_THROW(provider.enqueueAudioFile(folder / "missing.wav"));
    EXPECT_EQ(providerStateOf(provider), before);

    const auto bytes = AudioWAV::data(sine(440, 8000, 16000, 0.5f), 8000, false);
    lorvane::testing::writeFile(folder / "tone-8k.wav", std::string(bytes.begin(), bytes.end()));
    // Two seconds of 8 kHz audio come back as about 32000 samples added, and features are computed
    // from them.
    const int64_t added = provider.enqueueAudioFile(folder / "tone-8k.wav");
    EXPECT_NEAR(double(added), 32000, 200);
    EXPECT_GT(provider.cmnCount(), 0);

    model->predict(*provider.emitNextChunk());
    // Reset must match a freshly built provider exactly and zero the model state.
    provider.reset();
    const LSEENDFeatureProvider fresh(model->metadata());
    EXPECT_EQ(providerStateOf(provider), providerStateOf(fresh));
    EXPECT_EQ(values(*provider.input()->state().encRetScale), std::vector<float>{0});
}

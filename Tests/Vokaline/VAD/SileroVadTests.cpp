// The real Silero model, composed into the detector's 4096-sample step at
// build time, on espeak-ng speech with digital silence around it. The
// recordings' layout.json gives where each sentence was spoken.
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "VadTestSupport.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/VAD/VadManager.h"

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;

namespace {

// Chunks are 0.256 s and segments carry 0.1 s of padding: a segment may
// start up to 0.45 s before the speech and end up to 0.7 s after it.
constexpr double earliestStart = 0.45, latestStart = 0.15;
constexpr double earliestEnd = 0.15, latestEnd = 0.7;

// One spoken stretch from layout.json, its start and end in seconds.
struct Spoken {
    double start;
    double end;
};

std::vector<Spoken> layoutOf(const std::string& recording) {
    const auto layout = platform::parseJson(platform::readFileContents(lorvane::testing::vadFixture("layout.json")));
    std::vector<Spoken> spoken;
    // Each stretch in the recording's entry is a two-element array, start then end.
    for (const auto& stretch : layout.at(recording)) spoken.push_back({stretch.at(0), stretch.at(1)});
    return spoken;
}

class SileroVad : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bundle = lorvane::testing::vadFixture("Silero") / std::string(ModelNames::VAD::sileroVadFile);
        // model.onnx is made at build time; if it is missing, the test stops with a setup hint
        // instead of a load error.
        ASSERT_TRUE(fs::exists(bundle / "model.onnx"))
            << "the Silero voice activity model is missing: run scripts/bootstrap, then build again";
        detector = std::make_unique<VadManager>(VadConfig::defaultConfig(), coreml::MLModel::load(bundle));
    }

    std::vector<float> samplesOf(const std::string& recording) const {
        // The converter resamples the recording to the detector's 16 kHz mono input.
        return AudioConverter().resampleAudioFile(lorvane::testing::vadFixture(recording));
    }

    // Speech start and end events (in seconds) from 4096-sample blocks.
    std::vector<std::pair<VadStreamEvent::Kind, double>> streamed(const std::vector<float>& samples) {
        std::vector<std::pair<VadStreamEvent::Kind, double>> events;
        VadStreamState state = detector->makeStreamState();
        for (size_t start = 0; start < samples.size(); start += VadManager::chunkSize) {
            // The last block may be shorter than 4096 samples.
            const auto block =
                std::span<const float>(samples).subspan(start, std::min<size_t>(4096, samples.size() - start));
            const auto result = detector->processStreamingChunk(block, state);
            // Events carry a sample index; dividing by 16000 gives seconds. Each block's returned
            // state feeds the next block.
            if (result.event) events.emplace_back(result.event->kind, result.event->sampleIndex / 16000.0);
            state = result.state;
        }
        return events;
    }

    // A start must lie within [spoken.start − 0.45, spoken.start + 0.15], and an end within
    // [spoken.end − 0.15, spoken.end + 0.7].
    static void expectAround(double start, double end, const Spoken& spoken) {
        EXPECT_GE(start, spoken.start - earliestStart);
        EXPECT_LE(start, spoken.start + latestStart);
        EXPECT_GE(end, spoken.end - earliestEnd);
        EXPECT_LE(end, spoken.end + latestEnd);
    }

    std::unique_ptr<VadManager> detector;
};

}  // namespace

TEST_F(SileroVad, OneSentenceIsOneSegmentAroundTheSpeech) {
    const auto samples = samplesOf("speech-single.wav");
    const auto spoken = layoutOf("speech-single.wav");
    // The batch segmenter and the streamed events must agree: one segment, then exactly one start
    // event and one end event, both around the sentence.
    const auto segments = detector->segmentSpeech(samples);
    ASSERT_EQ(segments.size(), 1u);
    expectAround(segments[0].startTime, segments[0].endTime, spoken[0]);

    const auto events = streamed(samples);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, VadStreamEvent::Kind::speechStart);
    EXPECT_EQ(events[1].first, VadStreamEvent::Kind::speechEnd);
    expectAround(events[0].second, events[1].second, spoken[0]);

    // The silence around the speech is judged silent chunk by chunk too.
    const auto results = detector->process(lorvane::testing::vadFixture("speech-single.wav"));
    // One result per 4096-sample chunk, rounded up, so a partial last chunk still gets a result.
    ASSERT_EQ(results.size(), (samples.size() + 4095) / 4096);
    EXPECT_FALSE(results.front().isVoiceActive);
    EXPECT_FALSE(results.back().isVoiceActive);
    // Digital silence reads well below 0.1, not just below the threshold.
    EXPECT_LT(results.front().probability, 0.1f);
}

TEST_F(SileroVad, PausesSplitOrJoinSentences) {
    const struct {
        const char* recording;
        size_t segments;
    } cases[] = {{"speech-apart.wav", 2}, {"speech-close.wav", 1}, {"silence.wav", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording);
        const auto samples = samplesOf(c.recording);
        const auto spoken = layoutOf(c.recording);
        const auto segments = detector->segmentSpeech(samples);
        ASSERT_EQ(segments.size(), c.segments);
        const auto events = streamed(samples);
        // Streaming must give one start and one end event per segment.
        ASSERT_EQ(events.size(), 2 * c.segments);
        if (c.segments == 2) {
            for (size_t k = 0; k < 2; ++k) {
                expectAround(segments[k].startTime, segments[k].endTime, spoken[k]);
                expectAround(events[2 * k].second, events[2 * k + 1].second, spoken[k]);
            }
        } else if (c.segments == 1) {
            // When two sentences join, the expected span runs from the first one's start to the
            // last one's end.
            const Spoken both{spoken.front().start, spoken.back().end};
            expectAround(segments[0].startTime, segments[0].endTime, both);
            expectAround(events[0].second, events[1].second, both);
        }
    }
}

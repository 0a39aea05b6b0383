/*
 * Tests LSEENDDiarizer end to end against scripted LS-EEND fixture models whose state values count
 * model calls. Initialising with a model builds a new timeline sized by the model's speakers and
 * frame rate. Audio then flows through the session's feature provider into model chunks and onto
 * the timeline, either streamed with addAudio and process or given whole with processComplete. The
 * tests cover not-initialised errors, finalizing, reset, cleanup and re-initialising, progress
 * reports, resampling, a prediction that throws mid-flush, and speaker enrolment. Enrolment names
 * the slot that answers a sample and leaves everything as it was when it is refused.
 */
#include "Platform/CoreML/MLModelError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDTestSupport.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::test;
using vokaline::test::joined;

namespace {

// How many model calls the state has seen: every fixture state value counts them.
float modelCalls(const LSEENDDiarizer& diarizer) {
    return values(*diarizer.session()->input()->state().encRetScale)[0];
}

// Builds a diarizer on the named fixture, "snake" by default, with no timeline configuration
// given.
std::shared_ptr<LSEENDDiarizer> diarizerWithModel(const std::string& model = "snake") {
    return std::make_shared<LSEENDDiarizer>(lseendModel(model), std::nullopt);
}

// Every segment of the timeline: slot, start, end, finalized.
std::vector<std::tuple<int64_t, int64_t, int64_t, bool>> segments(const DiarizerTimeline& timeline) {
    std::vector<std::tuple<int64_t, int64_t, int64_t, bool>> result;
    // Within each slot, finalized segments come before tentative ones, in the order the speaker
    // map yields its slots.
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& s : speaker->finalizedSegments()) result.emplace_back(slot, s.startFrame, s.endFrame, true);
        for (const auto& s : speaker->tentativeSegments()) result.emplace_back(slot, s.startFrame, s.endFrame, false);
    }
    return result;
}

// What an undone enrolment must leave exactly as it was.
struct Observed {
    std::vector<float> finalized, mel, audio, mean, state;
    int64_t frames, count, maskEnd, fed;
    std::vector<std::tuple<int64_t, int64_t, int64_t, bool>> segmentList;
    std::vector<std::pair<int64_t, std::optional<std::string>>> names;
    bool operator==(const Observed&) const = default;
};

// Gathers the timeline's predictions, counts, segments and names, both queues, the CMN mean and
// count, the decoder mask end and every model state array in LSEENDState::fields() order. The
// defaulted == compares all of them at once.
Observed observe(const LSEENDDiarizer& diarizer) {
    const auto& provider = *diarizer.session();
    const auto& timeline = *diarizer.timeline();
    std::vector<float> state;
    for (const auto& field : LSEENDState::fields()) {
        const auto array = values(*(provider.input()->state().*field.member));
        state.insert(state.end(), array.begin(), array.end());
    }
    std::vector<std::pair<int64_t, std::optional<std::string>>> names;
    for (const auto& [slot, speaker] : timeline.speakers()) names.emplace_back(slot, speaker->name());
    return {timeline.finalizedPredictions(),
            provider.melQueue().buffer(),
            provider.audioQueue().buffer(),
            provider.cmnMean(),
            state,
            timeline.numFinalizedFrames(),
            provider.cmnCount(),
            provider.decoderMaskEnd(),
            diarizer.framesFedToModel(),
            segments(timeline),
            names};
}

}  // namespace

TEST(LSEENDDiarizer, SettingAModelShapesTheTimeline) {
    LSEENDDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    // Without a model the timeline keeps the default preset of one speaker and 0.1 s frames.
    EXPECT_EQ(bare.timeline()->config(), DiarizerTimelineConfig::defaultPreset(1, 0.1f));
    EXPECT_FALSE(bare.targetSampleRate());
    EXPECT_FALSE(bare.modelFrameHz());
    EXPECT_FALSE(bare.numSpeakers());

    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultPreset(2, 0.5f);
    config.onsetThreshold = 0.7f;
    config.minFramesOn = 3;
    LSEENDDiarizer diarizer(config);
    const auto before = diarizer.timeline();
    // Initialising replaces the timeline object rather than reconfiguring the one obtained before.
    diarizer.initialize(lseendModel());
    EXPECT_NE(diarizer.timeline(), before);
    // The caller's thresholds survive; only the speaker count (4) and the frame duration (0.04 s,
    // so 25 frames a second) come from the model.
    DiarizerTimelineConfig expected = config;
    expected.numSpeakers = 4;
    expected.frameDurationSeconds = 0.04f;
    EXPECT_EQ(diarizer.timeline()->config(), expected);
    EXPECT_EQ(diarizer.timelineConfig(), expected);
    EXPECT_TRUE(diarizer.isAvailable());
    // The model works at 16 kHz, so each 0.04 s frame covers 640 samples.
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 25.0, 1e-4);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
}

TEST(LSEENDDiarizer, WithoutAModelNothingRuns) {
    LSEENDDiarizer diarizer;
    // Adding no audio is accepted even before a model is set.
    EXPECT_NO_THROW(diarizer.addAudio({}));
    const auto audio = silence(1);
    const std::vector<std::function<void()>> calls = {
        [&] { diarizer.addAudio(audio); },
        [&] { diarizer.process(); },
        [&] { diarizer.process(audio, std::nullopt); },
        [&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}); },
        [&] { diarizer.enrollSpeaker(audio, std::nullopt, "Anna", false); },
        [&] { diarizer.finalizeSession(); },
        [&] { diarizer.initialize(nullptr); },
    };
    // Each call, initialize(nullptr) included, must report notInitialized rather than run or
    // crash.
    for (const auto& call : calls) EXPECT_EQ(lseendFailure(call).kind(), LSEENDError::Kind::notInitialized);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_NO_THROW(diarizer.reset());
    EXPECT_NO_THROW(diarizer.cleanup());
}

TEST(LSEENDDiarizer, StreamingAddsFinalizedFramesChunkByChunk) {
    const auto diarizer = diarizerWithModel();
    const auto timeline = diarizer->timeline();
    // Two audio chunks and the audio context make the 80 feature frames of the first model chunk.
    const auto audio = toneBurst(1, 0.5, 0.5, 2.0);
    diarizer->addAudio(std::span(audio).first(2 * samplesPerChunk));
    // Two audio chunks alone do not yet make a model chunk, so process reports no update.
    EXPECT_FALSE(diarizer->process());
    EXPECT_EQ(timeline->numFrames(), 0);

    // The extra 96 samples complete what the first model chunk needs.
    auto update = diarizer->process(std::span(audio).subspan(2 * samplesPerChunk, 96), std::nullopt);
    ASSERT_TRUE(update);
    // The first model chunk feeds 10 frames, but its first 2 are warm-up, so 8 reach the timeline
    // as finalized.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 8);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 8);
    EXPECT_EQ(diarizer->framesFedToModel(), 10);

    // Three more audio chunks: three model chunks, one timeline call.
    update = diarizer->process(std::span(audio).subspan(2 * samplesPerChunk + 96, 3 * samplesPerChunk), 16000.0);
    ASSERT_TRUE(update);
    // Three chunks of 10 frames each add 30, for 38 in all, and the state counts 1 + 3 = 4 calls.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 30);
    EXPECT_EQ(diarizer->numFramesProcessed(), 38);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(modelCalls(*diarizer), 4);

    // The burst from 0.5 s to 1 s (frames 12.5 to 25, faded in and out) lights slot 1.
    const auto found = segments(*timeline);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::get<0>(found[0]), 1);
    EXPECT_NEAR(double(std::get<1>(found[0])), 13, 2);
    EXPECT_NEAR(double(std::get<2>(found[0])), 23, 2);
}

TEST(LSEENDDiarizer, FinalizingResettingAndReleasing) {
    const auto diarizer = diarizerWithModel();
    const auto timeline = diarizer->timeline();
    diarizer->addAudio(toneBurst(0, 0.5, 0.4, 0.1));
    // Finalizing pads the stream with silence and runs every remaining chunk.
    const auto update = diarizer->finalizeSession();
    ASSERT_TRUE(update);
    EXPECT_TRUE(diarizer->finalized());
    // Only the audio context is left unread afterwards, the same amount the provider keeps after
    // draining.
    EXPECT_EQ(diarizer->session()->audioQueue().unreadFloats(), 256 + 256 - 160);
    EXPECT_EQ(diarizer->session()->readyChunks(), 0);
    const int64_t frames = diarizer->numFramesProcessed();
    // One second at 16 kHz is 16000 samples, so at 640 samples a frame the processed frames must
    // cover at least that.
    EXPECT_GE(frames * 640, 16000);  // every frame of the stream reached the model
    ASSERT_FALSE(segments(*timeline).empty());
    const auto calls = modelCalls(*diarizer);

    // A second finalize has nothing left to do: no update, no new frames, no model call.
    EXPECT_FALSE(diarizer->finalizeSession());
    EXPECT_EQ(diarizer->numFramesProcessed(), frames);
    EXPECT_EQ(modelCalls(*diarizer), calls);

    // Reset empties the same timeline object in place and zeroes the model state and the fed-frame
    // count.
    diarizer->reset();
    EXPECT_TRUE(timeline->speakers().empty());
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_EQ(modelCalls(*diarizer), 0);
    EXPECT_FALSE(diarizer->finalized());
    EXPECT_EQ(diarizer->framesFedToModel(), 0);

    // The argument just before the callback finalizes the session; a false one, as in the next
    // test, leaves it open.
    diarizer->processComplete(toneBurst(2, 0.5, 0.4, 0.1), std::nullopt, false, true, {});
    const auto content = segments(*timeline);
    // Cleanup drops the model and session but keeps the timeline object and its segments.
    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_FALSE(diarizer->targetSampleRate() || diarizer->modelFrameHz() || diarizer->numSpeakers());
    EXPECT_FALSE(diarizer->model() || diarizer->session());
    EXPECT_EQ(diarizer->timeline(), timeline);
    EXPECT_EQ(segments(*timeline), content);
    EXPECT_EQ(lseendFailure([&] { diarizer->process(); }).kind(), LSEENDError::Kind::notInitialized);

    // Another model: a fresh stream.
    diarizer->initialize(lseendModel("fields"));
    EXPECT_EQ(diarizer->framesFedToModel(), 0);
    EXPECT_FALSE(diarizer->finalized());
    EXPECT_EQ(diarizer->session()->cmnCount(), 0);
}

TEST(LSEENDDiarizer, WholeRecordingsReportProgressAndRepeat) {
    const auto diarizer = diarizerWithModel();
    const auto audio = joined({toneBurst(0, 1, 0.6, 0.5), toneBurst(3, 0.5, 0.6, 0.5)});
    std::vector<std::array<int64_t, 3>> reports;
    const auto record = [&](int64_t done, int64_t total, int64_t chunks) { reports.push_back({done, total, chunks}); };
    // Each report gives samples done, the total, and chunks done; the total is known from the
    // first report.
    diarizer->processComplete(audio, std::nullopt, false, false, record);
    const int64_t ready = int64_t(reports.size());
    ASSERT_GE(ready, 5);
    // Reports count from 1, and each one advances by 6400 samples, one model chunk of 10 frames at
    // 640 samples a frame.
    for (int64_t i = 0; i < ready; ++i)
        EXPECT_EQ(reports[size_t(i)], (std::array<int64_t, 3>{(i + 1) * 6400, ready * 6400, i + 1}));
    EXPECT_FALSE(diarizer->finalized());

    const auto first = segments(*diarizer->timeline());
    const auto predictions = diarizer->timeline()->finalizedPredictions();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::get<0>(first[0]), 0);
    EXPECT_EQ(std::get<0>(first[1]), 3);
    // The first run left segments, so the repeat starts from a zero state and must reproduce
    // segments and predictions exactly.
    diarizer->processComplete(audio, std::nullopt, false, false, {});
    EXPECT_EQ(segments(*diarizer->timeline()), first);
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), predictions);

    // The file form resamples an 8 kHz recording to the model's rate.
    lorvane::testing::TemporaryFolder folder;
    const auto tone8k = sine(1000, 8000, 8000, 0.5f);
    const auto bytes = AudioWAV::data(
        joined({std::vector<float>(8000, 0.0f), tone8k, std::vector<float>(8000, 0.0f)}), 8000, false);
    lorvane::testing::writeFile(folder / "burst-8k.wav", std::string(bytes.begin(), bytes.end()));
    // The file form takes no rate argument; the WAV's own 8 kHz rate drives the resampling.
    diarizer->processComplete(folder / "burst-8k.wav", false, true, {});
    EXPECT_TRUE(diarizer->finalized());
    const auto fromFile = segments(*diarizer->timeline());
    // The 1000 Hz burst from 1 s to 2 s (frames 25 to 50) lights slot 1; the
    // quantised file's edges may flick a frame elsewhere.
    const auto longest = std::max_element(fromFile.begin(), fromFile.end(), [](const auto& a, const auto& b) {
        return std::get<2>(a) - std::get<1>(a) < std::get<2>(b) - std::get<1>(b);
    });
    ASSERT_NE(longest, fromFile.end());
    EXPECT_EQ(std::get<0>(*longest), 1);
    EXPECT_NEAR(double(std::get<1>(*longest)), 24, 2);
    EXPECT_NEAR(double(std::get<2>(*longest)), 47, 2);
    // Every segment outside slot 1 must be a single-frame flicker.
    for (const auto& segment : fromFile) {
        if (std::get<0>(segment) != 1) {
            EXPECT_EQ(std::get<2>(segment) - std::get<1>(segment), 1);
        }
    }
}

TEST(LSEENDDiarizer, AFailingFlushKeepsTheFramesFedAndAddsNothing) {
    const auto diarizer = diarizerWithModel("tripwire");
    diarizer->addAudio(silence(2));  // 5 audio chunks: 4 model chunks
    // The tripwire fixture throws from a prediction partway through the flush.
    EXPECT_THROW(diarizer->process(), coreml::MLModelError);
    // The 30 fed frames are three chunks of 10: the chunk whose prediction threw still counts as
    // fed.
    EXPECT_EQ(diarizer->framesFedToModel(), 30);
    // The timeline receives frames once per process call, after all chunks, so a throw leaves it
    // with none.
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    // The state shows only the two predictions that succeeded.
    EXPECT_EQ(modelCalls(*diarizer), 2);
}

TEST(LSEENDDiarizer, EnrolmentNamesTheAnsweringSlot) {
    platform::ScopedSystemLogRecorder log;
    const auto diarizer = diarizerWithModel();
    const auto timeline = diarizer->timeline();
    const auto anna = diarizer->enrollSpeaker(toneBurst(0, 0.6, 0.8, 0.3), std::nullopt, "Anna", false);
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->index(), 0);
    EXPECT_EQ(anna->name(), "Anna");
    // Enrolment commits to the model state only; no segments or frames reach the timeline.
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_EQ(timeline->speakers().at(0), anna);
    // Before any streamed audio, enrolment is not mid-session, so no reset warning is logged.
    EXPECT_FALSE(log->contains("Enrolling speaker mid session. The timeline will be reset if successful."));
    // The commit ran one silent chunk; the sample's chunks stay in the model state.
    EXPECT_EQ(diarizer->framesFedToModel(), 10);
    const float callsAfterAnna = modelCalls(*diarizer);
    // At least three calls are needed: the sample's chunks plus the committing silent one.
    EXPECT_GE(callsAfterAnna, 3);
    EXPECT_GT(diarizer->session()->cmnCount(), 0);

    // Slot 0 answers longer than slot 2, but slot 2 has no name yet.
    const auto sample = joined({toneBurst(0, 0.6, 1.0, 0.3), toneBurst(2, 0.1, 0.4, 0.3)});
    const auto boris = diarizer->enrollSpeaker(sample, 16000.0, "Boris", false);
    ASSERT_TRUE(boris);
    EXPECT_EQ(boris->index(), 2);
    EXPECT_EQ(boris->name(), "Boris");
    EXPECT_EQ(anna->name(), "Anna");
    EXPECT_GT(modelCalls(*diarizer), callsAfterAnna);

    // Mid-session: the stream is committed first, then emptied with its speakers.
    diarizer->addAudio(toneBurst(3, 0.5, 0.5, 0.2));
    diarizer->process();
    ASSERT_TRUE(timeline->hasSegments());
    const auto fedBefore = diarizer->framesFedToModel();
    // Slot 1 answers Carl's sample and has no name yet, so it is enrolled.
    const auto carl = diarizer->enrollSpeaker(toneBurst(1, 0.6, 0.6, 0.3), std::nullopt, "Carl", false);
    ASSERT_TRUE(carl);
    EXPECT_EQ(carl->index(), 1);
    EXPECT_TRUE(log->contains("Enrolling speaker mid session. The timeline will be reset if successful."));
    // The pending stream is pushed through the model before enrolment, so more frames were fed.
    EXPECT_GT(diarizer->framesFedToModel(), fedBefore);
    EXPECT_FALSE(timeline->hasSegments());
    // Slot 3, which the stream lit, keeps no name, while names from earlier enrolments survive the
    // reset.
    EXPECT_EQ(timeline->speakers().at(3)->name(), std::nullopt);
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Anna");
}

TEST(LSEENDDiarizer, EnrolmentKeepsNamesUnlessOverwriting) {
    const auto diarizer = diarizerWithModel();
    ASSERT_TRUE(diarizer->enrollSpeaker(toneBurst(0, 0.6, 0.8, 0.3), std::nullopt, "Anna", false));
    const auto annaAgain = toneBurst(0, 0.6, 0.8, 0.3);

    // Every answering slot is named: nothing changes, with or without a name.
    for (const std::optional<std::string>& name : {std::optional<std::string>("Dora"), std::optional<std::string>()}) {
        // Refusal must roll back everything Observed records, not just the names.
        const Observed before = observe(*diarizer);
        EXPECT_FALSE(diarizer->enrollSpeaker(annaAgain, std::nullopt, name, false));
        EXPECT_EQ(observe(*diarizer), before);
    }
    // Silence answers nowhere.
    const Observed before = observe(*diarizer);
    // Even with overwriting allowed, silence lights no slot, so enrolment is refused and rolled
    // back.
    EXPECT_FALSE(diarizer->enrollSpeaker(silence(1.5), std::nullopt, "Eve", true));
    EXPECT_EQ(observe(*diarizer), before);

    // With overwriting, the named slot that answers is renamed.
    const auto dora = diarizer->enrollSpeaker(annaAgain, std::nullopt, "Dora", true);
    ASSERT_TRUE(dora);
    EXPECT_EQ(dora->index(), 0);
    EXPECT_EQ(dora->name(), "Dora");
    EXPECT_FALSE(diarizer->timeline()->hasSegments());

    // Overwriting with no name clears the slot's name.
    const auto cleared = diarizer->enrollSpeaker(annaAgain, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->index(), 0);
    EXPECT_EQ(cleared->name(), std::nullopt);

    // Without a name an unnamed slot is enrolled (its name stays absent).
    const auto unnamed = diarizer->enrollSpeaker(toneBurst(3, 0.6, 0.6, 0.3), std::nullopt, std::nullopt, false);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 3);
}

TEST(LSEENDDiarizer, WholeRecordingsAfterEnrolmentKeepTheEnrolledVoices) {
    const auto diarizer = diarizerWithModel();
    ASSERT_TRUE(diarizer->enrollSpeaker(toneBurst(0, 0.6, 0.8, 0.3), std::nullopt, "Anna", false));
    const float calls = modelCalls(*diarizer);
    const auto recording = toneBurst(0, 1.0, 0.6, 0.4);
    int64_t chunks = 0;
    diarizer->processComplete(recording, std::nullopt, std::nullopt, true,
                              [&](int64_t, int64_t, int64_t done) { chunks = done; });
    ASSERT_GT(chunks, 0);
    // The state grew by exactly the recording's chunks, so the whole recording continued from the
    // enrolled state rather than a zeroed one.
    EXPECT_EQ(modelCalls(*diarizer), calls + float(chunks));
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Anna");
    ASSERT_TRUE(diarizer->timeline()->hasSegments());

    // After an ordinary stream with segments: no speakers kept, a zero state.
    diarizer->processComplete(recording, std::nullopt, std::nullopt, true,
                              [&](int64_t, int64_t, int64_t done) { chunks = done; });
    // This time the state was zeroed first, so the call count equals this recording's chunks
    // alone.
    EXPECT_EQ(modelCalls(*diarizer), float(chunks));
    const auto speakers = diarizer->timeline()->speakers();
    ASSERT_FALSE(speakers.empty());
    for (const auto& [slot, speaker] : speakers) EXPECT_EQ(speaker->name(), std::nullopt) << slot;
}

/*
 * Runs a full sliding-window recognizer over tone-token models served by the hub. It feeds 30 s of
 * tones, then checks the number of windows, the token ids and their timings. The final text must
 * match what a plain AsrManager makes of the same ids.
 */
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ScriptedRecognizer.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowTestSupport.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using vokaline::testing::feed;
using vokaline::testing::ToneScript;
namespace fs = std::filesystem;

namespace {

// Points XDG_DATA_HOME at the models folder, where the hub downloads land.
class SlidingWindowEndToEnd : public HubTest {
protected:
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
};

}  // namespace

// Each token must be reported exactly once, even though the windows overlap, at a time within one
// encoder frame of its onset.
TEST_F(SlidingWindowEndToEnd, TonesFromTheHubDecodeOnceOnTheStreamsTimeLine) {
    hub.addFolderFromDisk(repo::remotePath(repository(AsrModelVersion::v3)), "",
                          fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "toneTokens");
    // 10.24 s chunks with 2 s of context: windows start at 0, 8.24 s and 18.48 s,
    // all on whole encoder frames, and end at 12.24 s, 22.48 s and 30 s.
    const auto config = SlidingWindowAsrConfig::custom(10.24, 0.85);
    // These sample counts equal window edges from the comment above at 16000 samples per second,
    // e.g. 8.24 × 16000 = 131840.
    const ToneScript tones(30, {131840, 295680, 195840, 359680});
    ASSERT_GT(tones.ids.size(), 30u);

    const auto recognizer = SlidingWindowAsrManager::create(config);
    // Loading fetches the set from the hub and reports progress, which the next checks confirm.
    recognizer->loadModels(models.path() / repo::folderName(repository(AsrModelVersion::v3)), recordProgress());
    EXPECT_FALSE(requestedPaths().empty());
    EXPECT_FALSE(progress().empty());
    EXPECT_TRUE(logged("SlidingWindowAsrManager loaded successfully"));

    auto updates = recognizer->transcriptionUpdates();
    recognizer->startStreaming();
    feed(*recognizer, tones.samples);
    const std::string text = recognizer->finish();

    std::vector<int> ids;
    std::vector<TokenTiming> timings;
    size_t windows = 0;
    // Drains the updates queued before finish() returned; each update comes from one window.
    while (auto update = updates.tryNext()) {
        ++windows;
        ids.insert(ids.end(), update->tokenIds.begin(), update->tokenIds.end());
        timings.insert(timings.end(), update->tokenTimings.begin(), update->tokenTimings.end());
    }
    EXPECT_EQ(windows, 3u);
    EXPECT_EQ(ids, tones.ids);
    ASSERT_EQ(timings.size(), tones.onsets.size());
    for (size_t k = 0; k < timings.size(); ++k) {
        // A token on frame f starts at (f − 1) × 0.08 s.
        const double frame = timings[k].startTime / 0.08 + 1;
        EXPECT_NEAR(frame, tones.onsets[k], 1.0 + 1e-6) << "token " << k;
    }

    std::vector<int> reference(tones.ids);
    // The reference text comes from a separate AsrManager decoding the same ids with the same
    // vocabulary.
    const auto asr = AsrManager::create();
    asr->loadModels(AsrModels::load(models.path() / repo::folderName(repository(AsrModelVersion::v3))));
    EXPECT_EQ(text, asr->convertTokensToText(reference));
    // Waits for the reference manager's background work before the test ends.
    asr->waitForBackgroundWork();
}

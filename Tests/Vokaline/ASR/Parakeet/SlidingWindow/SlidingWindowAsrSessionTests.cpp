/*
 * Checks that a session keeps one sliding-window recognizer and one streaming engine per audio
 * source, all over a single loaded model set. Each test creates streams or engines and then
 * compares the returned pointers. It also checks the "SlidingWindowSession" log lines and the
 * hub's request list. SetUp must register the v3 and EOU 160ms folders before any create, because
 * every model load fetches from the hub. cleanup() drops both maps and the models, and the session
 * can be used again afterwards.
 */
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// Fixture whose hub serves only the v3 model set and the 160ms EOU set, so creating any other
// engine variant has nothing to fetch.
class SlidingWindowAsrSessionTest : public lorvane::testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub.addFolderFromDisk(repo::remotePath(repository(AsrModelVersion::v3)), "",
                              fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "v3");
        hub.addFolderFromDisk(repo::remotePath(Repo::parakeetEou160), "160ms",
                              fs::path(VOKALINE_STREAMING_MODELS_DIR) / "EOU" / "words" / "160ms");
    }
    // Only messages of the "SlidingWindowSession" category, so lines from the hub or the models
    // never count.
    std::vector<std::string> sessionLog() { return log->messages("SlidingWindowSession"); }
    // Counts whole-line matches, so a message logged once per create shows how many creates did
    // the work.
    size_t count(const std::string& line) {
        const auto lines = sessionLog();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // The paths of the requests that fetched a file of the v3 set, in order.
    std::vector<std::string> v3Downloads() {
        // Keeps only "/resolve/" requests under the v3 repository path, duplicates included, so a
        // file fetched twice appears twice.
        std::vector<std::string> files;
        for (const auto& path : requestedPaths())
            if (path.find("/resolve/") != std::string::npos &&
                path.find(repo::remotePath(repository(AsrModelVersion::v3))) != std::string::npos)
                files.push_back(path);
        return files;
    }

    // The models are stored under XDG_DATA_HOME, which is pointed at the test's models folder.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
};

TEST_F(SlidingWindowAsrSessionTest, OneRecognizerPerSourceOverOneModelSet) {
    SlidingWindowAsrSession session;
    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->source(), AudioSource::microphone);
    ASSERT_TRUE(session.loadedModels().has_value());
    EXPECT_FALSE(v3Downloads().empty());
    // Request count after the first load; every later create must reuse the loaded set without
    // asking the hub again.
    const size_t requests = hub.requests().size();

    // A second create for the same source returns the stored pointer instead of building a new
    // one.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()), microphone);
    EXPECT_TRUE(logged("Stream already exists for source: microphone. Returning existing stream."));
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_NE(system, microphone);
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_EQ(session.getStream(AudioSource::system), system);

    // A window beyond 240000 samples is refused once the models are there; nothing is stored.
    session.removeStream(AudioSource::system);
    // 16 s × 16000 = 256000 samples, which is over the 240000 limit.
    SlidingWindowAsrConfig tooLong = SlidingWindowAsrConfig::defaultConfig();
    tooLong.chunkSeconds = 16.0;
    const auto error = thrownBy<SlidingWindowAsrError>([&] { session.createStream(AudioSource::system, tooLong); });
    EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);

    // Removing what is not there says nothing.
    const size_t lines = sessionLog().size();
    session.removeStream(AudioSource::system);
    EXPECT_EQ(sessionLog().size(), lines);

    // Clears the models as well as the streams, so loadedModels() is empty afterwards.
    session.cleanup();
    EXPECT_FALSE(session.loadedModels().has_value());
    EXPECT_TRUE(session.activeStreams().empty());
}

TEST_F(SlidingWindowAsrSessionTest, OneEnginePerSourceAndCleanupInMapOrder) {
    SlidingWindowAsrSession session;
    const auto engine = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    EXPECT_TRUE(logged("Creating Parakeet EOU 120M (160ms) engine for source: microphone"));
    ASSERT_NE(std::dynamic_pointer_cast<StreamingEouAsrManager>(engine), nullptr);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
    // The variant is ignored when the source already has an engine: asking for nemotron1120ms
    // still returns the EOU engine.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron1120ms, AudioSource::microphone), engine);
    EXPECT_TRUE(logged("Engine already exists for source: microphone. Returning existing engine."));

    // An engine whose models cannot be fetched is not kept.
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system));
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);

    session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    log->clear();
    session.cleanup();
    // Streams are cancelled before engines are reset. Microphone comes before system, although
    // system was created first, so the order follows the map, not creation.
    EXPECT_EQ(sessionLog(), (std::vector<std::string>{
                                "Cleaning up SlidingWindowAsrSession...", "Cancelled stream for source: microphone",
                                "Cancelled stream for source: system", "Reset engine for source: microphone",
                                "SlidingWindowAsrSession cleanup complete"}));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

    log->clear();
    // A second cleanup finds nothing, so only the start and end lines are logged.
    session.cleanup();
    EXPECT_EQ(sessionLog(), (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...",
                                                      "SlidingWindowAsrSession cleanup complete"}));
    // Usable again: the models load anew.
    hub.clearRequests();
    ASSERT_NE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()), nullptr);
    EXPECT_TRUE(session.loadedModels().has_value());
    // The log was cleared before the second cleanup, so one line here means exactly one load after
    // it.
    EXPECT_EQ(count("Loading ASR models for session..."), 1u);
    session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, CreatesAtOnceShareOneObjectAndOneDownload) {
    SlidingWindowAsrSession session;
    // Two sources at once: the model set is fetched and loaded once.
    std::shared_ptr<SlidingWindowAsrManager> first, second;
    std::thread other(
        [&] { first = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()); });
    second = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    other.join();
    EXPECT_NE(first, second);
    // Both racing creates waited on one load instead of each loading the set.
    EXPECT_EQ(count("ASR models loaded successfully"), 1u);
    auto files = v3Downloads();
    EXPECT_FALSE(files.empty());
    // Sorting puts repeated paths next to each other, so adjacent_find finds any file that was
    // fetched twice.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(std::adjacent_find(files.begin(), files.end()), files.end()) << "a file was fetched twice";

    // Two creates for one source: one recognizer, one engine.
    session.removeStream(AudioSource::microphone);
    std::shared_ptr<SlidingWindowAsrManager> a, b;
    std::shared_ptr<StreamingAsrManager> engineA, engineB;
    std::thread racing([&] {
        a = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
        engineA = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    });
    b = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    engineB = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    racing.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(engineA, engineB);
    // Only one of the two racing creates builds a stream; the other gets the stored one.
    EXPECT_EQ(count("Creating new stream for source: microphone"), 2u);  // the first pair's, and one of this pair
    EXPECT_EQ(count("Creating Parakeet EOU 120M (160ms) engine for source: microphone"), 1u);
    session.cleanup();
}

}  // namespace

/*
 * Checks that PocketTtsSynthesizer::logger() gives every thread one shared instance with a fixed
 * category and the default subsystem. It also checks that AudioFrame and SynthesisResult take
 * aggregate initializers in field order.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesisOutput.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"

#include <future>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

TEST(PocketTtsSynthesizerOutput, TheLoggerIsMadeOnceForEveryThread) {
    std::vector<std::future<const AppLogger*>> loggers;
    // Four threads race to fetch the logger; each address must equal the main thread's.
    for (int i = 0; i < 4; ++i)
        loggers.push_back(std::async(std::launch::async, [] { return &PocketTtsSynthesizer::logger(); }));
    for (auto& logger : loggers) EXPECT_EQ(logger.get(), &PocketTtsSynthesizer::logger());
    EXPECT_EQ(PocketTtsSynthesizer::logger().category(), "PocketTtsSynthesizer");
    EXPECT_EQ(PocketTtsSynthesizer::logger().subsystem(), AppLogger::defaultSubsystem());
}

TEST(PocketTtsSynthesizerOutput, FramesAndResultsAreBuiltInFieldOrder) {
    // Fields go samples, frameIndex, chunkIndex, chunkCount, utteranceIndex.
    const PocketTtsSynthesizer::AudioFrame frame{std::vector<float>(1920, 0.25f), 3, 1, 2, 4};
    EXPECT_EQ(frame.samples.size(), 1920u);
    EXPECT_EQ(frame.frameIndex, 3);
    EXPECT_EQ(frame.chunkIndex, 1);
    EXPECT_EQ(frame.chunkCount, 2);
    EXPECT_EQ(frame.utteranceIndex, 4);
    // Fields go audio bytes, samples, frameCount, eosStep.
    const PocketTtsSynthesizer::SynthesisResult result{{1, 2}, {0.5f}, 7, std::nullopt};
    EXPECT_EQ(result.audio, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(result.frameCount, 7);
    EXPECT_FALSE(result.eosStep.has_value());
}

}  // namespace
}  // namespace vokaline

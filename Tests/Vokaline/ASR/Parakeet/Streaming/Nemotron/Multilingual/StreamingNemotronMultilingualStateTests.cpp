/*
 * Tests the recognizer's state before any model is loaded: the built-in defaults, the
 * configuration it keeps, and how language, prompt id, forced prefix, terminal punctuation and the
 * partial callback settings behave. It also tests the parsers for the quiet-chunk gate's RMS
 * threshold and hangover. It checks that the manager's static gate values are read from the
 * environment once per process, which is why one test needs CTest to set those variables.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronGateSettings.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
using platform::SystemLogType;

namespace {

TEST(StreamingNemotronMultilingualState, NewRecognizerHoldsTheBuiltInState) {
    platform::ScopedSystemLogRecorder log;
    // A fresh manager logs nothing. It reports prompt 101, K 8 and last token 13087, with zeroed
    // statistics and no models, tokenizer or buffers.
    StreamingNemotronMultilingualAsrManager manager;
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_FALSE(manager.forcedPrefixEnabled());
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager.prepNanos() + manager.encNanos() + manager.decNanos(), 0u);
    EXPECT_EQ(manager.chunkCount(), 0);
    EXPECT_EQ(manager.vadSkipCount(), 0);
    EXPECT_EQ(manager.specWindowsTotal(), 0);
    EXPECT_EQ(manager.specWindowsAllBlank(), 0);
    EXPECT_EQ(manager.specWindowsHitNonBlank(), 0);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    EXPECT_EQ(manager.lastToken(), 13087);
    EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig());
    EXPECT_FALSE(manager.appendTerminalPunctuation());
    EXPECT_EQ(manager.tokenizer(), nullptr);
    EXPECT_EQ(manager.models().encoder, nullptr);
    EXPECT_EQ(manager.streamArrays().cacheChannel, nullptr);
    EXPECT_EQ(manager.buffers().audioInputBuf, nullptr);

    // The default configuration is the utility's default for CPU and Neural Engine.
    const auto defaults = MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(manager.mlConfiguration(), defaults);
    EXPECT_EQ(manager.mlConfiguration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    coreml::MLModelConfiguration given;
    given.computeUnits = coreml::MLComputeUnits::cpuOnly;
    given.threadCount = 3;
    // An explicit configuration is kept as given, threadCount included.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager(given).mlConfiguration(), given);

    EXPECT_EQ(manager.audioConverter().targetFormat(), platform::AudioFormat::monoFloat(16000));
    EXPECT_TRUE(log->entries().empty());
}

TEST(StreamingNemotronMultilingualState, LanguagePromptAndForcedPrefixSettings) {
    platform::ScopedSystemLogRecorder log;
    StreamingNemotronMultilingualAsrManager manager;

    // Setting the prompt id directly logs nothing.
    manager.setPromptId(7);
    EXPECT_EQ(manager.promptId(), 7);
    EXPECT_TRUE(log->entries().empty());
    // Both auto (nullopt) and de-AT reset the prompt to 101 and log it, overriding 9.
    manager.setLanguage(std::nullopt);
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_TRUE(log->contains(SystemLogType::info, "Prompt id set to 101 for language auto"));
    manager.setPromptId(9);
    manager.setLanguage("de-AT");
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_TRUE(log->contains("Prompt id set to 101 for language de-AT"));

    // A prompt beyond 32 bits is refused, not truncated.
    manager.setPromptId(12);
    // 2^32, INT32_MAX + 1 and INT32_MIN - 1 are each refused with an error log, and 12 is kept.
    // INT32_MIN itself is accepted at the boundary.
    for (const int64_t wide : {int64_t{1} << 32, int64_t{std::numeric_limits<int32_t>::max()} + 1,
                               int64_t{std::numeric_limits<int32_t>::min()} - 1}) {
        manager.setPromptId(wide);
        EXPECT_EQ(manager.promptId(), 12);
        EXPECT_TRUE(log->contains(SystemLogType::error,
                                  "Prompt id " + std::to_string(wide) + " does not fit 32 bits; keeping 12"));
    }
    manager.setPromptId(std::numeric_limits<int32_t>::min());
    EXPECT_EQ(manager.promptId(), std::numeric_limits<int32_t>::min());

    log->clear();
    // On an unloaded manager, toggling the forced prefix only logs. Prompt, detected language and
    // last token stay as they were, since there is no decoder to seed.
    manager.setForcedPrefix(true);
    EXPECT_TRUE(manager.forcedPrefixEnabled());
    EXPECT_EQ(log->messages(), std::vector<std::string>{"Forced prefix enabled"});
    EXPECT_EQ(manager.promptId(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager.lastToken(), 13087);
    manager.setForcedPrefix(false);
    EXPECT_FALSE(manager.forcedPrefixEnabled());
    EXPECT_TRUE(log->contains("Forced prefix disabled"));

    manager.setAppendTerminalPunctuation(true);
    EXPECT_TRUE(manager.appendTerminalPunctuation());
    std::string seen;
    // A second callback replaces the first instead of adding to it.
    manager.setPartialCallback([&](std::string text) { seen = "first " + text; });
    manager.setPartialCallback([&](std::string text) { seen = "second " + text; });
    manager.partialCallback()("x");
    EXPECT_EQ(seen, "second x");
}

TEST(NemotronGateSettings, ParsesTheThresholdAndTheHangover) {
    // Only fully numeric values strictly between 0 and 1 are taken; 5e-2 shows exponents are
    // accepted. Everything else falls back to 0, including 0, 1, a leading space, trailing text,
    // nan and 1e-40.
    const std::vector<std::pair<std::optional<std::string_view>, float>> thresholds = {
        {std::nullopt, 0}, {"", 0},    {"0", 0},     {"1", 0},   {"1.5", 0},      {"-0.2", 0},     {" 0.1", 0},
        {"0.1x", 0},       {"abc", 0}, {"1e-40", 0}, {"nan", 0}, {"0.05", 0.05f}, {"5e-2", 0.05f}, {"0.999", 0.999f},
    };
    for (const auto& [text, expected] : thresholds) {
        SCOPED_TRACE(std::string(text.value_or("(unset)")));
        EXPECT_EQ(nemotron::parseVadRmsThreshold(text), expected);
    }
    // Only positive whole numbers are taken, with an optional plus sign, as in +7. Zero,
    // negatives, decimals, a leading space, junk and a value too large for int64 give the default
    // 2.
    const std::vector<std::pair<std::optional<std::string_view>, int64_t>> hangovers = {
        {std::nullopt, 2}, {"", 2},  {"0", 2}, {"-4", 2}, {"2.5", 2},
        {" 3", 2},         {"x", 2}, {"1", 1}, {"+7", 7}, {"99999999999999999999", 2},
    };
    for (const auto& [text, expected] : hangovers) {
        SCOPED_TRACE(std::string(text.value_or("(unset)")));
        EXPECT_EQ(nemotron::parseVadHangoverChunks(text), expected);
    }
}

// Run by CTest with both variables set (see the suite's CMakeLists.txt).
TEST(NemotronGateSettings, ReadsTheEnvironmentOncePerProcess) {
    // Expected values come from the variables as CTest set them. The manager's accessors must keep
    // returning these even after the environment changes below.
    const char* threshold = std::getenv("VOKALINE_VAD_RMS_THRESHOLD");
    const char* hangover = std::getenv("VOKALINE_VAD_HANGOVER_CHUNKS");
    if (!threshold || !hangover) GTEST_SKIP() << "run with the gate variables set";
    const float expectedThreshold = nemotron::parseVadRmsThreshold(threshold);
    const int64_t expectedHangover = nemotron::parseVadHangoverChunks(hangover);
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadRmsThreshold(), expectedThreshold);
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadHangoverChunks(), expectedHangover);
    ::setenv("VOKALINE_VAD_RMS_THRESHOLD", "0.5", 1);
    ::setenv("VOKALINE_VAD_HANGOVER_CHUNKS", "9", 1);
    // The new values 0.5 and 9 are ignored because the first read is cached for the process.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadRmsThreshold(), expectedThreshold);
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadHangoverChunks(), expectedHangover);
}

}  // namespace

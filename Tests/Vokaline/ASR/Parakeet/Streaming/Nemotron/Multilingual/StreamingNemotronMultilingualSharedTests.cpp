/*
 * Tests preloading models once and sharing them across several recognizer consumers. preloadShared
 * picks a single fused decode model from the folder and compiles packages into a temporary
 * location without writing beside them. It rejects folders with an incomplete decode path or no
 * preprocessor, and reports whether the encoder carries model state. loadFromShared then lets each
 * consumer reuse the shared models, tokenizer and configuration while allocating its own stream
 * arrays, prediction options and buffers. Compute-unit environment variables are honored only for
 * the batched joint.
 */
#include "MultilingualTestSupport.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/Files/Folders.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "TestPaths.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::failureOf;
using lorvane::testing::ScopedEnvironment;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;
using lorvane::testing::nemotronMultilingualVariants;

namespace {

// Returns 0 for a missing folder. The error_code overload of exists keeps that check from
// throwing.
size_t entries(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder, error)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The Complete variant offers several fused models. Only the argmax one is loaded, while
// decoderJoint and decoderJointNoEncProj stay null, and only its load line is logged.
TEST(StreamingNemotronMultilingualShared, PreloadChoosesOneFusedModelAndChecksTheDecodePath) {
    {
        platform::ScopedSystemLogRecorder log;
        const auto shared = Manager::preloadShared(nemotronMultilingualVariants / "Complete");
        EXPECT_TRUE(shared.decoderJointArgmax && shared.decoder && shared.joint && shared.jointNoEncProjBatched);
        EXPECT_FALSE(shared.decoderJoint || shared.decoderJointNoEncProj);
        EXPECT_TRUE(log->contains("Loaded shared decoder_joint_argmax.mlmodelc"));
        EXPECT_FALSE(log->contains("Loaded shared decoder_joint.mlmodelc"));
        EXPECT_EQ(log->messages().back(), "Shared models preload complete \u2014 ready for N consumers");
        // Without an explicit configuration the shared one equals a fresh manager's default.
        EXPECT_EQ(shared.mlConfiguration, Manager().mlConfiguration());
    }
    {
        // Compiling the package must leave no new entry in this temporary folder and no .mlmodelc
        // in the fixture folder.
        const fs::path temporary = platform::folders::cacheHome() / "Lorvane" / "tmp";
        const size_t before = entries(temporary);
        platform::ScopedSystemLogRecorder log;
        const auto shared = Manager::preloadShared(nemotronMultilingualVariants / "NoEncProjPackage");
        EXPECT_NE(shared.decoderJointNoEncProj, nullptr);
        EXPECT_TRUE(log->contains("Compiled + loaded shared decoder_joint_noencproj.mlpackage"));
        EXPECT_TRUE(log->contains("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
        EXPECT_FALSE(fs::exists(nemotronMultilingualVariants / "NoEncProjPackage" / "decoder_joint_noencproj.mlmodelc"));
        EXPECT_EQ(entries(temporary), before);
    }
    // Each folder has an incomplete decode path, and the error text must match exactly. A batched
    // joint without bare decoder and joint is refused, as is a folder whose only decode model is
    // the bare decoder.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"ArgmaxBatched",
         "ASR processing failed: Smart speculation asset joint_noencproj_batched present but bare decoder/joint "
         "missing "
         "\u2014 K=4 needs both. Either add them or remove the smart-speculation asset."},
        {"DecoderOnly", "ASR processing failed: No decode path in " + (nemotronMultilingualVariants / "DecoderOnly").string() +
                            ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc."},
    };
    for (const auto& [folder, message] : refused)
        EXPECT_EQ(failureOf([&] { Manager::preloadShared(nemotronMultilingualVariants / folder); }), message) << folder;

    // MergedOnly is copied and its preprocessor removed, so the error names the temporary copy and
    // not the shared fixture.
    lorvane::testing::TemporaryFolder noPreprocessor;
    fs::copy(nemotronMultilingualVariants / "MergedOnly", noPreprocessor.path(), fs::copy_options::recursive);
    fs::remove_all(noPreprocessor / "preprocessor.mlmodelc");
    EXPECT_EQ(failureOf([&] { Manager::preloadShared(noPreprocessor.path()); }),
              "ASR processing failed: Neither preprocessor.mlmodelc nor preprocessor.mlpackage found in " +
                  noPreprocessor.path().string());
}

TEST(StreamingNemotronMultilingualShared, OnlyTheBatchedJointTakesAComputeUnitVariable) {
    // Both variables are set, but only the batched joint changes to cpuOnly. The encoder and
    // argmax model keep the shared configuration.
    ScopedEnvironment batched("VOKALINE_JOINT_BATCHED_CU", "CPU_ONLY");
    ScopedEnvironment encoder("VOKALINE_ENCODER_CU", "CPU_ONLY");
    const auto shared = Manager::preloadShared(nemotronMultilingualVariants / "Complete");
    EXPECT_EQ(shared.jointNoEncProjBatched->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(shared.encoder->configuration(), shared.mlConfiguration);
    EXPECT_EQ(shared.decoderJointArgmax->configuration(), shared.mlConfiguration);
}

TEST(StreamingNemotronMultilingualShared, StatefulEncoderIsReportedWhereThePlatformHasModelState) {
    // Restores the platform override on scope exit, even if an assertion ends the test early.
    struct RestoreGate {
        ~RestoreGate() { coreml::setPlatformSupportsModelStateForTesting(std::nullopt); }
    } restore;
    for (const bool supported : {true, false}) {
        coreml::setPlatformSupportsModelStateForTesting(supported);
        platform::ScopedSystemLogRecorder log;
        const auto shared = Manager::preloadShared(nemotronMultilingualVariants / "Stateful");
        // encoderIsStateful follows the platform switch, and a consumer allocates an encoder state
        // only when it is true.
        EXPECT_EQ(shared.encoderIsStateful, supported);
        EXPECT_EQ(log->contains("Encoder has MLState \u2014 per-stream state will be allocated on consumer init"),
                  supported);
        Manager consumer;
        consumer.loadFromShared(shared);
        EXPECT_EQ(consumer.streamArrays().encoderState != nullptr, supported);
    }
}

TEST(StreamingNemotronMultilingualShared, ConsumersShareModelsAndKeepTheirOwnStreamState) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
    // The given cpuOnly configuration must reach every consumer unchanged.
    const auto shared = Manager::preloadShared(nemotronMultilingualVariants / "Complete", configuration);
    platform::ScopedSystemLogRecorder log;
    Manager first;
    Manager second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    for (const Manager* consumer : {&first, &second}) {
        const auto models = consumer->models();
        EXPECT_EQ(models.encoder, shared.encoder);
        EXPECT_EQ(models.decoderJointArgmax, shared.decoderJointArgmax);
        EXPECT_EQ(consumer->tokenizer(), shared.tokenizer);
        EXPECT_EQ(consumer->mlConfiguration(), configuration);
        // After loading from this folder, K is 4 and the last token is 40, not the unloaded
        // defaults of 8 and 13087.
        EXPECT_EQ(consumer->jointNoEncProjBatchedK(), 4);
        EXPECT_EQ(consumer->lastToken(), 40);
        // The audio input buffer stays null while the token-length buffer is allocated.
        EXPECT_EQ(consumer->buffers().audioInputBuf, nullptr);
        EXPECT_NE(consumer->buffers().tokenLenBuf, nullptr);
    }
    // Stream arrays, the encoder's output backing and step buffers are separate per consumer, so
    // two streams never write into each other.
    EXPECT_NE(first.streamArrays().cacheChannel, second.streamArrays().cacheChannel);
    EXPECT_NE(first.streamArrays().hState, second.streamArrays().hState);
    EXPECT_NE(first.predictionOptions().encoder->outputBackings.at("encoded"),
              second.predictionOptions().encoder->outputBackings.at("encoded"));
    EXPECT_NE(first.buffers().encoderStepBuf, second.buffers().encoderStepBuf);
    // Neither consumer ran a warm-up prediction on the shared encoder or preprocessor.
    EXPECT_EQ(shared.encoder->predictionCount() + shared.preprocessor->predictionCount(), 0u);  // no warm-up
    // One init line per consumer, with a chunk length of 1120 ms.
    EXPECT_EQ(log->messages(), std::vector<std::string>(
                                   2, "Nemotron multilingual manager initialized from shared models (1120ms chunks)."));
}

}  // namespace

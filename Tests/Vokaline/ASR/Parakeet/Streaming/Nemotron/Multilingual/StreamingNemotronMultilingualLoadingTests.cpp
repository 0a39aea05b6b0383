/*
 * Tests how the Nemotron multilingual manager loads a variant folder. It checks which optional
 * decode model is chosen, what gets logged, which stream arrays, prediction options and buffers
 * are prepared, and which warm-up predictions run. Each test builds a fresh Manager, calls
 * loadModels on a fixture folder and reads back models(), config(), streamArrays() and similar
 * accessors; a VariantCopy is used when the load may write into the folder. ScopedEnvironment
 * switches cover compute-unit overrides and the smart-speculation flag. Failed loads are checked
 * for what state they keep from the earlier load and what they drop.
 */
#include "MultilingualTestSupport.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "TestPaths.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/Support/TestHelpers.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLComputeUnits;
using lorvane::testing::failureOf;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;
using lorvane::testing::nemotronMultilingualVariants;
using lorvane::testing::allZero;
using lorvane::testing::predictionCount;

namespace {

// A copy of a variant folder, so loads that compile or reload cannot touch the fixtures.
struct VariantCopy {
    // Declared before path, so the temporary folder exists when path is built from it in the
    // constructor's initializer list.
    TemporaryFolder folder;
    fs::path path;
    explicit VariantCopy(const std::string& name) : path(folder / name) {
        fs::copy(nemotronMultilingualVariants / name, path, fs::copy_options::recursive);
    }
};

TEST(StreamingNemotronMultilingualLoading, MinimalFolderLoadsWithoutDecodeModels) {
    const std::string missing =
        "Smart speculation: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    // When the switch is unset, the missing-assets notice is logged as info. When it is explicitly
    // set, the same notice is an error, yet the load still succeeds.
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "switch set" : "switch unset");
        ScopedEnvironment smart("VOKALINE_ENABLE_SMART_SPECULATIVE",
                                set ? std::optional<std::string>("1") : std::nullopt);
        platform::ScopedSystemLogRecorder log;
        Manager manager;
        manager.loadModels(nemotronMultilingualVariants / "Minimal");
        const auto models = manager.models();
        EXPECT_TRUE(models.preprocessor && models.encoder);
        EXPECT_FALSE(models.decoder || models.joint || models.decoderJoint || models.decoderJointArgmax ||
                     models.decoderJointNoEncProj || models.jointNoEncProjBatched);
        EXPECT_TRUE(log->contains(set ? platform::SystemLogType::error : platform::SystemLogType::info, missing));
        EXPECT_TRUE(log->contains("Model warm-up complete"));
        // The warm-up runs the preprocessor and the encoder once each even when no decode model
        // exists.
        EXPECT_EQ(predictionCount(models.preprocessor), 1u);
        EXPECT_EQ(predictionCount(models.encoder), 1u);
    }
}

TEST(StreamingNemotronMultilingualLoading, CompleteFolderSetsEverythingAndWarmsUpOnePath) {
    platform::ScopedSystemLogRecorder log;
    Manager manager;
    // Set before loading so the test can show the load replaces it with the metadata default of
    // 101.
    manager.setPromptId(3);
    manager.loadModels(nemotronMultilingualVariants / "Complete");
    const std::vector<std::string> expected = {
        "Loading Nemotron multilingual CoreML models from " + (nemotronMultilingualVariants / "Complete").string() + "...",
        "Loaded multilingual config: 1120ms chunks, vocab=40, 128 prompts, default=101",
        "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path",
        "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
        "Smart speculation K = 4 (from joint_noencproj_batched encoder_proj input shape)",
        "Smart speculation: enabled (default-on; assets present; K=4)",
        "Model warm-up complete",
        "Nemotron multilingual models loaded successfully (1120ms chunks).",
    };
    // The exact order shows the sequence of a load: metadata is read before any model, the argmax
    // model wins, K comes from the batched joint's input shape, and the warm-up comes before the
    // success line.
    EXPECT_EQ(log->messages("NemotronMultilingualStreaming"), expected);

    EXPECT_EQ(manager.config(),
              NemotronMultilingualStreamingConfig::fromMetadata(nemotronMultilingualVariants / "Complete" / "metadata.json"));
    // Decoding starts from the blank token, whose index 40 equals the vocabulary size.
    EXPECT_EQ(manager.lastToken(), 40);
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    ASSERT_NE(manager.tokenizer(), nullptr);
    EXPECT_EQ(manager.tokenizer()->langTagTokenId("fr"), 31);

    const auto stream = manager.streamArrays();
    ASSERT_TRUE(stream.cacheChannel && stream.cacheTime && stream.cacheLen && stream.hState && stream.cState);
    EXPECT_EQ(stream.cacheChannel->shape(), (std::vector<int64_t>{1, 2, 3, 4}));
    // The cache tensors start zeroed while cacheLen starts at 1, and this variant gets no mel
    // cache.
    EXPECT_TRUE(allZero(*stream.cacheChannel) && allZero(*stream.cacheTime));
    EXPECT_EQ(stream.cacheLen->value(0), 1);
    EXPECT_EQ(stream.hState->shape(), (std::vector<int64_t>{2, 1, 640}));
    EXPECT_TRUE(allZero(*stream.hState) && allZero(*stream.cState));
    EXPECT_EQ(stream.melCache, nullptr);

    const auto options = manager.predictionOptions();
    ASSERT_TRUE(options.encoder && options.decoder && options.joint && options.decoderJointArgmax &&
                options.jointNoEncProjBatched);
    EXPECT_EQ(options.encoder->outputBackings.size(), 2u);  // "encoded" and "encoder_proj"; the caches loop back
    // The 4 matches K from the batched joint, and the 41 covers token ids 0 through the blank
    // index 40.
    EXPECT_EQ(options.jointNoEncProjBatched->outputBackings.at("logits")->shape(), (std::vector<int64_t>{1, 4, 1, 41}));
    // Only the options for the chosen argmax fused model exist; the other two fused kinds get
    // none.
    EXPECT_FALSE(options.decoderJoint || options.decoderJointNoEncProj);

    const auto buffers = manager.buffers();
    ASSERT_TRUE(buffers.encoderStepBuf && buffers.encoderProjStepBuf && buffers.tokenInputBuf && buffers.tokenLenBuf &&
                buffers.audioInputBuf && buffers.audioLenBuf);
    EXPECT_EQ(buffers.encoderStepBuf->shape(), (std::vector<int64_t>{1, 16, 1}));
    EXPECT_EQ(buffers.tokenLenBuf->value(0), 1);
    // 17920 samples is one 1120 ms chunk at 16 samples per millisecond, and the length buffer
    // holds the same count.
    EXPECT_EQ(buffers.audioInputBuf->shape(), (std::vector<int64_t>{1, 17920}));
    EXPECT_EQ(buffers.audioLenBuf->value(0), 17920);

    // The warm-up: preprocessor, encoder, the first fused model and the batched joint, once each.
    const auto models = manager.models();
    EXPECT_EQ(predictionCount(models.preprocessor), 1u);
    EXPECT_EQ(predictionCount(models.encoder), 1u);
    EXPECT_EQ(predictionCount(models.decoderJointArgmax), 1u);
    // The bare decoder and joint are loaded but are not run, because a fused model is present.
    EXPECT_EQ(predictionCount(models.decoder) + predictionCount(models.joint), 0u);
    EXPECT_EQ(predictionCount(models.jointNoEncProjBatched), 1u);
}

TEST(StreamingNemotronMultilingualLoading, OneFusedModelByPriorityAndTheWarmUpPath) {
    struct Case {
        const char* folder;
        bool argmax, noEncProj, merged;
        uint64_t decodePredictions;  // decode models run by the warm-up
    };
    // The priority order is argmax, then noencproj, then merged, then the bare pair, and only one
    // fused model is kept. The warm-up runs the argmax or merged model once, runs the bare pair as
    // two predictions, and runs nothing for the noencproj model or a lone decoder.
    const std::vector<Case> cases = {
        {"Complete", true, false, false, 1},     {"NoEncProjMerged", false, true, false, 0},
        {"MergedOnly", false, false, true, 1},   {"BarePair", false, false, false, 2},
        {"DecoderOnly", false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        platform::ScopedSystemLogRecorder log;
        Manager manager;
        manager.loadModels(nemotronMultilingualVariants / c.folder);
        const auto models = manager.models();
        EXPECT_EQ(models.decoderJointArgmax != nullptr, c.argmax);
        EXPECT_EQ(models.decoderJointNoEncProj != nullptr, c.noEncProj);
        EXPECT_EQ(models.decoderJoint != nullptr, c.merged);
        EXPECT_EQ(predictionCount(models.decoderJointArgmax) + predictionCount(models.decoderJointNoEncProj) + predictionCount(models.decoderJoint) +
                      predictionCount(models.decoder) + predictionCount(models.joint),
                  c.decodePredictions);
        EXPECT_EQ(predictionCount(models.decoderJointNoEncProj), 0u);
        EXPECT_TRUE(log->contains("Model warm-up complete"));
    }
}

TEST(StreamingNemotronMultilingualLoading, APackageIsCompiledOnceBesideItself) {
    // A copy is used because the first load writes the compiled bundle into the variant folder.
    const VariantCopy copy("NoEncProjPackage");
    const std::string compiling = "Compiling decoder_joint_noencproj.mlpackage to .mlmodelc (first run only)...";
    // The first load compiles the package and logs it. The second load finds the .mlmodelc beside
    // the package and compiles nothing.
    for (const bool first : {true, false}) {
        platform::ScopedSystemLogRecorder log;
        Manager manager;
        manager.loadModels(copy.path);
        EXPECT_NE(manager.models().decoderJointNoEncProj, nullptr);
        EXPECT_EQ(log->contains(compiling), first);
        EXPECT_TRUE(fs::exists(copy.path / "decoder_joint_noencproj.mlmodelc"));
    }
}

TEST(StreamingNemotronMultilingualLoading, ComputeUnitsAndSmartSpecSwitchFromTheEnvironment) {
    // A default-built manager's configuration serves as the reference for models that no override
    // touches.
    const auto base = Manager().mlConfiguration();
    {
        // Values are matched without regard to case: lowercase cpu_and_gpu is accepted, and
        // 'False' turns smart speculation off.
        ScopedEnvironment encoder("VOKALINE_ENCODER_CU", "cpu_and_gpu");
        ScopedEnvironment fused("VOKALINE_DECODERJOINT_CU", "CPU_ONLY");
        ScopedEnvironment smart("VOKALINE_ENABLE_SMART_SPECULATIVE", "False");
        platform::ScopedSystemLogRecorder log;
        Manager manager;
        manager.loadModels(nemotronMultilingualVariants / "Complete");
        const auto models = manager.models();
        EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(models.decoderJointArgmax->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.preprocessor->configuration(), base);
        EXPECT_EQ(models.decoder->configuration(), base);
        // The log shows the value normalised to upper case alongside the chosen compute-unit
        // number.
        EXPECT_TRUE(log->contains("VOKALINE_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"));
        EXPECT_TRUE(
            log->contains("Smart speculation: explicitly disabled via VOKALINE_ENABLE_SMART_SPECULATIVE=False"));
        // K is still read from the batched joint while speculation is switched off.
        EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    }
    ScopedEnvironment encoder("VOKALINE_ENCODER_CU", "GPU");
    ScopedEnvironment fused("VOKALINE_DECODERJOINT_CU", "CPU_ONLY");  // the merged and noencproj models ignore it
    platform::ScopedSystemLogRecorder log;
    for (const char* folder : {"MergedOnly", "NoEncProjMerged"}) {
        Manager manager;
        manager.loadModels(nemotronMultilingualVariants / folder);
        const auto models = manager.models();
        EXPECT_EQ(models.encoder->configuration(), base);
        if (models.decoderJoint) {
            EXPECT_EQ(models.decoderJoint->configuration(), base);
        }
        if (models.decoderJointNoEncProj) {
            EXPECT_EQ(models.decoderJointNoEncProj->configuration(), base);
        }
    }
    // An unrecognised compute-unit value is logged and ignored, so the encoder keeps the default
    // configuration.
    EXPECT_TRUE(log->contains("Unknown value for VOKALINE_ENCODER_CU: GPU; ignoring"));
}

TEST(StreamingNemotronMultilingualLoading, AOneDimensionalBatchedInputLeavesKAtEight) {
    Manager manager;
    manager.loadModels(nemotronMultilingualVariants / "BatchedFlat");
    EXPECT_NE(manager.models().jointNoEncProjBatched, nullptr);
    // A one-dimensional encoder_proj input yields no K, so the default of 8 stays.
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
}

TEST(StreamingNemotronMultilingualLoading, BadMetadataChangesNothing) {
    TemporaryFolder empty;
    Manager manager;
    manager.loadModels(nemotronMultilingualVariants / "MergedOnly");
    const auto before = manager.models();
    // Missing metadata fails before anything in the manager changes.
    EXPECT_EQ(failureOf([&] { manager.loadModels(empty.path()); }),
              "ASR processing failed: metadata.json not found at " + (empty / "metadata.json").string() +
                  ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");

    const VariantCopy copy("Minimal");
    std::string metadata = lorvane::testing::readFile(copy.path / "metadata.json");
    // Each replacement must find its text; otherwise find returns npos and std::string::replace
    // throws out_of_range.
    const auto replace = [&](const std::string& from, const std::string& to) {
        metadata.replace(metadata.find(from), from.size(), to);
        lorvane::testing::writeFile(copy.path / "metadata.json", metadata);
    };
    // 130 exceeds the variant's total_mel_frames of 121, so validation rejects the metadata.
    replace("\"pre_encode_cache\": 9", "\"pre_encode_cache\": 130");
    EXPECT_EQ(
        failureOf([&] { manager.loadModels(copy.path); }),
        "ASR processing failed: Invalid multilingual metadata: pre_encode_cache 130 exceeds total_mel_frames 121");
    replace("\"pre_encode_cache\": 130", "\"pre_encode_cache\": 9");
    // 4294967296 is 2^32, one beyond the unsigned 32-bit range.
    replace("\"de\": 9", "\"de\": 4294967296");
    EXPECT_EQ(failureOf([&] { manager.loadModels(copy.path); }),
              "ASR processing failed: Invalid multilingual metadata: prompt_dictionary de 4294967296 is outside the "
              "32-bit range");
    // After both failures, the models and the config from the MergedOnly load are still in place.
    EXPECT_EQ(manager.models().decoderJoint, before.decoderJoint);
    EXPECT_EQ(manager.config(),
              NemotronMultilingualStreamingConfig::fromMetadata(nemotronMultilingualVariants / "MergedOnly" / "metadata.json"));
}

TEST(StreamingNemotronMultilingualLoading, AReloadKeepsNothingOfTheEarlierFolder) {
    Manager manager;
    manager.loadModels(nemotronMultilingualVariants / "ArgmaxBatched");
    // The reload below must drop this batched joint and its K of 4.
    ASSERT_EQ(manager.jointNoEncProjBatchedK(), 4);
    manager.loadModels(nemotronMultilingualVariants / "MergedOnly");
    const auto models = manager.models();
    EXPECT_NE(models.decoderJoint, nullptr);
    EXPECT_EQ(models.decoderJointArgmax, nullptr);
    EXPECT_EQ(models.jointNoEncProjBatched, nullptr);
    EXPECT_FALSE(manager.predictionOptions().jointNoEncProjBatched || manager.predictionOptions().decoderJointArgmax);
    // With no batched joint, K falls back to the default of 8.
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);

    // A load that fails after reading its metadata keeps no model of the earlier folder.
    const VariantCopy broken("Minimal");
    // Removing the encoder makes the load fail after its metadata has been read.
    fs::remove_all(broken.path / "encoder.mlmodelc");
    EXPECT_EQ(failureOf([&] { manager.loadModels(broken.path); }),
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " + broken.path.string());
    // The fused model from MergedOnly is gone, while the preprocessor loaded before the encoder
    // lookup failed is still set.
    EXPECT_EQ(manager.models().decoderJoint, nullptr);
    EXPECT_NE(manager.models().preprocessor, nullptr);
}

TEST(StreamingNemotronMultilingualLoading, StatefulEncoderGetsItsStateWhereThePlatformHasOne) {
    // Clears the platform override when the test ends, even if an assertion returns early.
    struct RestoreGate {
        ~RestoreGate() { coreml::setPlatformSupportsModelStateForTesting(std::nullopt); }
    } restore;
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "model state" : "no model state");
        coreml::setPlatformSupportsModelStateForTesting(supported);
        platform::ScopedSystemLogRecorder log;
        Manager manager;
        manager.loadModels(nemotronMultilingualVariants / "Stateful");
        // The encoder state exists only when the platform reports support for model state.
        EXPECT_EQ(manager.streamArrays().encoderState != nullptr, supported);
        EXPECT_EQ(log->contains("Loaded stateful encoder (MLState cache) \u2014 using state-resident cache path"),
                  supported);
        // The warm-up's encoder call goes without the state: refused, not counted, and the warm-up goes on.
        EXPECT_EQ(predictionCount(manager.models().encoder), 0u);
        // The fused argmax model still warms up after the refused encoder call.
        EXPECT_EQ(predictionCount(manager.models().decoderJointArgmax), 1u);
        EXPECT_TRUE(log->contains("Model warm-up complete"));
    }
}

TEST(StreamingNemotronMultilingualLoading, PromptsResolveAgainstTheLoadedDictionary) {
    Manager manager;
    manager.loadModels(nemotronMultilingualVariants / "Minimal");
    // Upper case, and a region suffix joined by an underscore or a hyphen, all resolve to the base
    // language's prompt; 'it' maps to 101.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"en_us", 7}, {"DE", 9}, {"de-AT", 9}, {"fr", 12}, {"it", 101}};
    for (const auto& [code, prompt] : cases) {
        manager.setLanguage(code);
        EXPECT_EQ(manager.promptId(), prompt) << code;
    }
}

}  // namespace

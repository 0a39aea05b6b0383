/*
 * Tests the services around the streaming multilingual Nemotron recognizer without running a
 * stream. The first group covers the encoder bundle locator. It prefers an existing
 * encoder.mlmodelc and otherwise compiles encoder.mlpackage once, caching the result next to the
 * package. It falls back to a temporary bundle when the folder cannot be written, compiles only
 * once under concurrent callers, and leaves the folder untouched when compilation fails. The other
 * tests check the environment override of compute units and the prediction options that back
 * fixed-shape outputs with reusable arrays. Log recorders are compared against exact message text,
 * so changing any of these messages breaks the tests.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/AsNobody.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronModelBundle.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLComputeUnits;
using coreml::MLMultiArray;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

namespace {

// Fixture folder of prebuilt models; the directory comes from the VOKALINE_STREAMING_MODELS_DIR
// macro that the build defines.
const fs::path services = fs::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronMultilingual" / "Services";
// Passed to the locator and to computeUnitOverride, so their log lines go out under this category.
const AppLogger logger("NemotronMultilingualStreaming");

// Wraps the locator with the two fixed bundle names. The first test shows the compiled name wins
// when both are present.
fs::path locate(const fs::path& folder) {
    return nemotron::locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage", logger);
}

// Counts exact copies of the compile announcement. A reused bundle logs nothing, so a count that
// stays at 1 across calls shows no second compile. Each match adds the bool as 0 or 1.
size_t compileLines(const platform::RecordingSystemLog& log) {
    size_t count = 0;
    for (const auto& message : log.messages())
        count += message == "Compiling encoder.mlpackage to .mlmodelc (first run only)...";
    return count;
}

// Whatever fixture is chosen, it lands under the name the locator looks for. That is how
// Broken.mlpackage is made to look like a normal encoder package.
fs::path withPackage(const TemporaryFolder& folder, const std::string& package = "encoder.mlpackage") {
    fs::copy(services / package, folder / "encoder.mlpackage", fs::copy_options::recursive);
    return folder.path();
}

TEST(NemotronModelBundle, FindsOrCompilesAndCachesTheBundle) {
    platform::ScopedSystemLogRecorder log;
    {
        TemporaryFolder folder;
        // An empty directory is enough to be taken as the compiled bundle, and nothing is logged.
        // So a present .mlmodelc is neither compiled nor loaded.
        fs::create_directory(folder / "encoder.mlmodelc");
        withPackage(folder);
        EXPECT_EQ(locate(folder.path()), folder / "encoder.mlmodelc");
        EXPECT_TRUE(log->entries().empty());
    }
    // With only the package, the first locate compiles and caches next to it. The second returns
    // the same path without another compile line.
    TemporaryFolder folder;
    withPackage(folder);
    const fs::path bundle = locate(folder.path());
    EXPECT_EQ(bundle, folder / "encoder.mlmodelc");
    EXPECT_EQ(compileLines(log.log()), 1u);
    EXPECT_NO_THROW(coreml::MLModel::load(bundle));
    EXPECT_EQ(locate(folder.path()), bundle);
    EXPECT_EQ(compileLines(log.log()), 1u);

    TemporaryFolder empty;
    try {
        // The argument carries a trailing separator, yet the expected message names the folder
        // without one.
        locate(empty.path() / "");
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ASR processing failed: Could not find encoder.mlmodelc or "
                  "encoder.mlpackage in " +
                      empty.path().string());
    }
}

// Compilation of the broken package throws MLModelError, and the folder still holds just the
// copied package, with no partial .mlmodelc.
TEST(NemotronModelBundle, BrokenPackageFailsAndLeavesTheFolderAlone) {
    TemporaryFolder folder;
    withPackage(folder, "Broken.mlpackage");
    EXPECT_THROW(locate(folder.path()), coreml::MLModelError);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// Four threads race on one folder; each must get the cached path while exactly one compile line is
// logged.
TEST(NemotronModelBundle, ConcurrentLocatorsCompileOnce) {
    platform::ScopedSystemLogRecorder log;
    TemporaryFolder folder;
    withPackage(folder);
    // Sized before the threads start so each thread writes only its own slot; i is captured by
    // value for the same reason.
    std::vector<fs::path> found(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < found.size(); ++i) threads.emplace_back([&, i] { found[i] = locate(folder.path()); });
    for (auto& thread : threads) thread.join();
    for (const auto& path : found) EXPECT_EQ(path, folder / "encoder.mlmodelc");
    EXPECT_EQ(compileLines(log.log()), 1u);
}

// XDG_CACHE_HOME decides where the compiler's output goes. Pointing it at /dev/shm puts that
// output on a different file system from the temporary folder, where a plain rename cannot cross.
TEST(NemotronModelBundle, CachesACompilerOutputFromAnotherFileSystem) {
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0) GTEST_SKIP() << "no /dev/shm";
    // The process id keeps parallel test processes from sharing one cache directory.
    const fs::path cache = fs::path("/dev/shm") / ("nemotron-bundle-" + std::to_string(::getpid()));
    fs::create_directories(cache);
    {
        // Scoped inside the block so the variable is restored before the cache directory is
        // removed.
        ScopedEnvironment xdg("XDG_CACHE_HOME", cache.string());
        TemporaryFolder folder;
        withPackage(folder);
        const fs::path bundle = locate(folder.path());
        EXPECT_EQ(bundle, folder / "encoder.mlmodelc");
        EXPECT_NO_THROW(coreml::MLModel::load(bundle));
    }
    fs::remove_all(cache);
}

// In a child that cannot write the folder (dropped to nobody when run as
// root): every location compiles again and hands back the temporary bundle.
TEST(NemotronModelBundle, UnwritableFolderUsesTheTemporaryBundle) {
    TemporaryFolder folder;
    withPackage(folder);
    lorvane::testing::letOthersReach(folder.path());
    // Mode 0555 leaves read and traverse only, so the locator cannot place encoder.mlmodelc beside
    // the package.
    fs::permissions(folder.path(), fs::perms(0555));
    TemporaryFolder cache;  // the compiler's output goes somewhere the child may write
    fs::permissions(cache.path(), fs::perms(0777));
    const int status = lorvane::testing::exitStatusAsNobody([&] {
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        platform::ScopedSystemLogRecorder log;
        const fs::path first = locate(folder.path());
        const fs::path second = locate(folder.path());
        // Code 4 means the bundle was cached in the folder, or two calls shared one temporary
        // bundle. Each call must compile anew into a distinct path.
        if (first == folder / "encoder.mlmodelc" || second == first) return 4;
        // Code 5 means the returned temporary bundle lacks model.onnx, or there were not exactly
        // two compile lines for the two calls.
        if (!fs::exists(first / "model.onnx") || compileLines(log.log()) != 2) return 5;
        size_t warnings = 0;
        for (const auto& message : log->messages())
            warnings += message.starts_with("Could not cache compiled model next to .mlpackage (") &&
                        message.ends_with("); using temp path.");
        // Each of the two calls must log one fallback warning in exactly this wording.
        return warnings == 2 ? 0 : 6;
    });
    // Write permission is restored so the temporary folder can be deleted.
    fs::permissions(folder.path(), fs::perms(0700));
    EXPECT_EQ(status, 0) << "2-6: the child failed, 120: could not become nobody, 121: it threw";
    EXPECT_FALSE(fs::exists(folder / "encoder.mlmodelc"));
}

TEST(StreamingNemotronMultilingualServices, ComputeUnitOverride) {
    // threadCount 3 marks the base, so a result compared against a fresh configuration shows that
    // nothing of the base survives an override.
    auto base = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    base.threadCount = 3;
    ASSERT_TRUE(base.allowLowPrecisionAccumulationOnGPU);
    const std::string name = "VOKALINE_DECODER_CU";
    {
        // With the variable unset, the base comes back unchanged and nothing is logged.
        ScopedEnvironment unset(name, std::nullopt);
        platform::ScopedSystemLogRecorder log;
        EXPECT_EQ(Manager::computeUnitOverride(name, base, logger), base);
        EXPECT_TRUE(log->entries().empty());
    }
    struct Case {
        std::string value;
        MLComputeUnits units;
        std::string shown;
    };
    // Values match regardless of case and are logged upper-cased with the enum's integer value.
    // CPU and CPU_ONLY both select cpuOnly.
    for (const Case& c : std::vector<Case>{{"cpu_and_gpu", MLComputeUnits::cpuAndGPU, "CPU_AND_GPU"},
                                           {"CPU", MLComputeUnits::cpuOnly, "CPU"},
                                           {"CPU_ONLY", MLComputeUnits::cpuOnly, "CPU_ONLY"},
                                           {"ALL", MLComputeUnits::all, "ALL"},
                                           {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, "CPU_AND_NE"}}) {
        SCOPED_TRACE(c.value);
        ScopedEnvironment set(name, c.value);
        platform::ScopedSystemLogRecorder log;
        coreml::MLModelConfiguration expected;
        expected.computeUnits = c.units;
        EXPECT_EQ(Manager::computeUnitOverride(name, base, logger), expected);
        EXPECT_EQ(log->messages(), std::vector<std::string>{name + "=" + c.shown + " \u2192 MLComputeUnits." +
                                                            std::to_string(static_cast<int>(c.units))});
    }
    // No trimming or fallback: a leading space, an empty value or an unknown name are each refused
    // with an error log, and the base is kept.
    for (const std::string value : {" CPU_ONLY", "", "GPU"}) {
        SCOPED_TRACE(value);
        ScopedEnvironment set(name, value);
        platform::ScopedSystemLogRecorder log;
        EXPECT_EQ(Manager::computeUnitOverride(name, base, logger), base);
        EXPECT_TRUE(log->contains(platform::SystemLogType::error,
                                  "Unknown value for VOKALINE_DECODER_CU: " + value + "; ignoring"));
    }
}

std::shared_ptr<coreml::MLModel> servicesModel(const std::string& name) {
    return coreml::MLModel::load(services / (name + ".mlmodelc"));
}

TEST(StreamingNemotronMultilingualServices, PredictionOptionsBackOnlyFixedNonLoopbackOutputs) {
    // A null model and a model with only state outputs both give no options.
    EXPECT_EQ(Manager::makePredictionOptions(nullptr), std::nullopt);
    EXPECT_EQ(Manager::makePredictionOptions(servicesModel("StateOnly").get()), std::nullopt);
    EXPECT_EQ(Manager::loopbackOutputNames(),
              (std::set<std::string>{"h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out",
                                     "mel_cache_out"}));

    const auto model = servicesModel("WithLogits");
    const auto options = Manager::makePredictionOptions(model.get());
    ASSERT_TRUE(options);
    // Only logits gets a backing, shaped [1, 1, 1, 41] in Float32 as declared by the model.
    ASSERT_EQ(options->outputBackings.size(), 1u);  // not "open_out" (-1), "stated_zero" (0), h_out or c_out
    const auto logits = options->outputBackings.at("logits");
    EXPECT_EQ(logits->shape(), (std::vector<int64_t>{1, 1, 1, 41}));
    EXPECT_EQ(logits->dataType(), coreml::MLMultiArrayDataType::Float32);

    // Builds a [2, 1, 640] state input filled with one value, so each prediction can be told
    // apart.
    auto state = [](float value) {
        auto array =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 640}, coreml::MLMultiArrayDataType::Float32);
        array->fill(value);
        return array;
    };
    auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, coreml::MLMultiArrayDataType::Float32);
    auto predict = [&](float value) {
        const coreml::MLDictionaryFeatureProvider input({{"h_in", coreml::MLFeatureValue(state(value))},
                                                         {"c_in", coreml::MLFeatureValue(state(value))},
                                                         {"x", coreml::MLFeatureValue(x)}});
        return model->prediction(input, *options);
    };
    // The returned logits is the backing array itself, not a copy.
    const auto first = predict(1);
    EXPECT_EQ(first->featureValue("logits")->multiArrayValue(), logits);
    const auto firstH = first->featureValue("h_out")->multiArrayValue();
    EXPECT_EQ(logits->value(0), 1);
    // The second prediction writes into the same backing, so a caller holding the first result
    // sees it change. Unbacked outputs such as h_out are fresh arrays each call.
    const auto second = predict(5);
    EXPECT_EQ(second->featureValue("logits")->multiArrayValue(), logits);
    EXPECT_EQ(logits->value(40), 5);  // the backing is overwritten
    EXPECT_NE(second->featureValue("h_out")->multiArrayValue(), firstH);
    EXPECT_EQ(firstH->value(0), 2);  // a held state output is never written again
}

}  // namespace

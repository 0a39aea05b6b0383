/*
 * Exercises Supertonic3ModelStore against a fixture copy of the Supertonic-3 repository. The tests
 * cover loading the fixed models once on the requested compute units, choosing and caching vector
 * estimator variants and length buckets, and reading tts.json with a fallback to built-in
 * defaults. They also cover recovering from failed, partial or cut-off loads. Each test copies the
 * repository through repository(), and every accessor throws notInitialized until loadIfNeeded
 * succeeds. The store's log lines are read back to count how often each bundle loads, and empty
 * hub request lists show that no download happened when the files were present.
 */
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Fixtures.h"

#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vokaline;
using coreml::MLComputeUnits;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
namespace fixture = lorvane::testing::supertonic3;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
using Kind = Supertonic3Error::Kind;

namespace {

class Supertonic3Store : public HubTest {
protected:
    // Copies the fixture only when the folder is absent, so repeated calls within one test reuse
    // the same copy.
    fs::path repository() {
        const fs::path folder = models.path() / "supertonic-3";
        if (!fs::exists(folder)) fixture::copyRepository(models.path());
        return folder;
    }
    std::vector<std::string> storeLog() { return log->messages("Supertonic3ModelStore"); }
    // The configuration a loaded model should carry, differing only in compute units.
    static coreml::MLModelConfiguration configuration(MLComputeUnits units) {
        coreml::MLModelConfiguration expected;
        expected.computeUnits = units;
        return expected;
    }
};

}  // namespace

TEST_F(Supertonic3Store, LoadsItsModelsOnceOnTheirComputeUnits) {
    const fs::path folder = repository();
    Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::dynamic(Q::int8));
    // The first load logs the folder, the text encoder, duration predictor and vocoder, the chosen
    // int8 estimator, then a timing line, in that order.
    store.loadIfNeeded();
    const auto lines = storeLog();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
    EXPECT_EQ(lines[1], "Loaded TextEncoder.mlmodelc");
    EXPECT_EQ(lines[2], "Loaded DurationPredictor.mlmodelc");
    EXPECT_EQ(lines[3], "Loaded Vocoder.mlmodelc");
    EXPECT_EQ(lines[4], "Loaded VectorEstimator_int8.mlmodelc");
    // The duration varies from run to run, so it is matched by pattern with two decimals.
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("Supertonic-3 models loaded in [0-9]+\\.[0-9]{2}s")));
    EXPECT_EQ(store.textEncoder()->configuration(), configuration(MLComputeUnits::all));
    EXPECT_EQ(store.durationPredictor()->configuration(), configuration(MLComputeUnits::all));
    EXPECT_EQ(store.vocoder()->configuration(), configuration(MLComputeUnits::all));
    // A dynamic estimator pads nothing: 700 comes back unchanged, and it runs on CPU and GPU
    // although the store asked for all units.
    const auto choice = store.vectorEstimator(700);
    EXPECT_EQ(choice.paddedLength, 700);
    EXPECT_EQ(choice.model->configuration(), configuration(MLComputeUnits::cpuAndGPU));
    EXPECT_EQ(store.repoDir(), folder);
    EXPECT_EQ(store.unicodeIndexerURL(), folder / "unicode_indexer.json");

    const auto encoder = store.textEncoder();
    log->clear();
    // A second load keeps the same model objects and logs nothing, so loading is skipped once
    // done.
    store.loadIfNeeded();
    EXPECT_EQ(store.textEncoder(), encoder);
    EXPECT_TRUE(storeLog().empty());
    EXPECT_TRUE(hub.requests().empty());

    // The half-precision estimator takes the store's units; buckets the Neural Engine, unless CPU only.
    Supertonic3ModelStore fp16(models.path(), MLComputeUnits::all, VE::fp16Dynamic());
    fp16.loadIfNeeded();
    EXPECT_EQ(fp16.vectorEstimator(3).model->configuration(), configuration(MLComputeUnits::all));
    Supertonic3ModelStore bucketed(models.path(), MLComputeUnits::all, VE::defaultEstimator);
    bucketed.loadIfNeeded();
    EXPECT_EQ(bucketed.vectorEstimator(3).model->configuration(), configuration(MLComputeUnits::cpuAndNeuralEngine));
    // With cpuOnly, both a dynamic and a bucketed estimator run on the CPU alone, as does the
    // vocoder.
    for (const auto& option : {VE::dynamic(Q::int4), VE::aneBucketed(Q::int8)}) {
        Supertonic3ModelStore cpu(models.path(), MLComputeUnits::cpuOnly, option);
        cpu.loadIfNeeded();
        EXPECT_EQ(cpu.vocoder()->configuration(), configuration(MLComputeUnits::cpuOnly));
        EXPECT_EQ(cpu.vectorEstimator(200).model->configuration(), configuration(MLComputeUnits::cpuOnly));
    }
}

TEST_F(Supertonic3Store, BucketsAreChosenByLengthAndLoadedOnce) {
    repository();
    Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::aneBucketed(Q::int4));
    store.loadIfNeeded();
    EXPECT_EQ(storeLog().size(), 5u) << "no vector estimator before it is needed";
    // A length rounds up to the smallest bucket of 128, 256 or 512 that holds it, for example 129
    // to 256.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{1, 128}, {128, 128}, {129, 256}, {512, 512}};
    for (const auto& [length, bucket] : cases) EXPECT_EQ(store.vectorEstimator(length).paddedLength, bucket) << length;
    // Lengths in one bucket share one model object; crossing a bucket edge gives another.
    EXPECT_EQ(store.vectorEstimator(128).model, store.vectorEstimator(100).model);
    EXPECT_NE(store.vectorEstimator(128).model, store.vectorEstimator(129).model);
    // The L256 bucket's noisy_latent input is fixed at 1 x 144 x 256, with the bucket length on
    // the last axis.
    EXPECT_EQ(store.vectorEstimator(256)
                  .model->modelDescription()
                  .inputDescriptionsByName.at("noisy_latent")
                  .multiArrayConstraint->shape,
              (std::vector<std::int64_t>{1, 144, 256}));
    // Each bucket used is logged as loaded exactly once despite repeated lookups.
    const auto lines = storeLog();
    for (const std::string name :
         {"Loaded VectorEstimator_L128_int4.mlmodelc", "Loaded VectorEstimator_L256_int4.mlmodelc",
          "Loaded VectorEstimator_L512_int4.mlmodelc"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), name), 1) << name;

    // 513 exceeds the largest bucket, 512, so the store throws instead of padding.
    const auto tooLong = thrownBy<Supertonic3Error>([&] { store.vectorEstimator(513); });
    EXPECT_STREQ(tooLong.what(),
                 "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest "
                 "ANE bucket 512; use a dynamic VectorEstimator");

    // After unloading, a bucket loads again from the folder the store remembers.
    store.unload();
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { store.vocoder(); }).kind(), Kind::notInitialized);
    // For a bucketed store, a lookup after unload still loads the 256 bucket, and nothing is
    // downloaded.
    EXPECT_EQ(store.vectorEstimator(200).paddedLength, 256);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3Store, NothingIsThereBeforeALoadOrAfterUnloading) {
    Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::dynamic(Q::int6));
    const std::vector<std::function<void()>> accessors = {
        [&] { store.textEncoder(); }, [&] { store.durationPredictor(); }, [&] { store.vocoder(); },
        [&] { store.repoDir(); },     [&] { store.unicodeIndexerURL(); }, [&] { store.vectorEstimator(10); }};
    // Before any load, every accessor throws notInitialized, including repoDir and the indexer
    // path.
    for (const auto& accessor : accessors) EXPECT_EQ(thrownBy<Supertonic3Error>(accessor).kind(), Kind::notInitialized);
    Supertonic3ModelStore bucketed(models.path(), MLComputeUnits::all, VE::defaultEstimator);
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { bucketed.vectorEstimator(10); }).kind(), Kind::notInitialized);

    repository();
    store.loadIfNeeded();
    store.unload();
    // A dynamic store's estimator is gone after unload, but repoDir still answers.
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { store.vectorEstimator(10); }).kind(), Kind::notInitialized);
    EXPECT_NO_THROW(store.repoDir());
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.vectorEstimator(10));
}

TEST_F(Supertonic3Store, TheConfigurationComesFromTtsJsonOrTheDefaults) {
    const fs::path folder = repository();
    writeFile(
        folder / "tts.json",
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})");
    Supertonic3ModelStore custom(models.path(), MLComputeUnits::all, VE::defaultEstimator);
    // config() holds the defaults until a load reads tts.json.
    EXPECT_EQ(custom.config(), Supertonic3Config::defaults);
    custom.loadIfNeeded();
    // Fields map in order: sample_rate and base_chunk_size, then chunk_compress_factor and
    // latent_dim.
    EXPECT_EQ(custom.config(), (Supertonic3Config{{24000, 256}, {4, 32}}));

    // Each entry writes one bad tts.json and gives a fragment the warning must contain: truncated
    // JSON, a missing key, a fractional number, a zero value, an oversized file, a FIFO and a
    // directory.
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"top level: ", [&] { writeFile(folder / "tts.json", "{\"ae\": "); }},
        {"ttl.latent_dim: missing required key",
         [&] {
             writeFile(folder / "tts.json",
                       R"({"ae": {"sample_rate": 1, "base_chunk_size": 1}, "ttl": {"chunk_compress_factor": 1}})");
         }},
        {"ae.sample_rate: expected an integer",
         [&] {
             writeFile(
                 folder / "tts.json",
                 R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
         }},
        {"ae.base_chunk_size: value 0 out of range",
         [&] {
             writeFile(
                 folder / "tts.json",
                 R"({"ae": {"sample_rate": 44100, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
         }},
        {"POSIX error 27 - File too large",
         [&] {
             const int descriptor = ::open((folder / "tts.json").c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_GE(descriptor, 0);
             // ftruncate makes the file one byte over TtsFileLimits::maximumReadSize without
             // writing any data.
             ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(TtsFileLimits::maximumReadSize + 1)), 0);
             ::close(descriptor);
         }},
        {"POSIX error 79", [&] { ASSERT_EQ(mkfifo((folder / "tts.json").c_str(), 0600), 0); }},
        {"POSIX error 21", [&] { fs::create_directory(folder / "tts.json"); }},
    };
    // Every case starts from a removed path, so earlier damage does not carry over; the load still
    // succeeds, and the first warning wraps the problem between a fixed prefix and suffix.
    for (const auto& [problem, damage] : damages) {
        fs::remove_all(folder / "tts.json");
        damage();
        log->clear();
        Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultEstimator);
        store.loadIfNeeded();
        EXPECT_EQ(store.config(), Supertonic3Config::defaults) << problem;
        const auto warnings = log->messages("Supertonic3ModelStore");
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings[0].rfind("Failed to decode tts.json (", 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find(problem), std::string::npos) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("); using compile-time defaults")) << warnings[0];
    }

    // A link to nothing passes the cache check but holds no file: the defaults, silently.
    fs::remove_all(folder / "tts.json");
    // With a dangling symlink, config stays at the defaults and only the five normal load lines
    // appear, with no warning.
    fs::create_symlink(folder / "nowhere.json", folder / "tts.json");
    log->clear();
    Supertonic3ModelStore missing(models.path(), MLComputeUnits::all, VE::defaultEstimator);
    missing.loadIfNeeded();
    EXPECT_EQ(missing.config(), Supertonic3Config::defaults);
    EXPECT_TRUE(log->messages("Supertonic3ModelStore").size() == 5u);
}

TEST_F(Supertonic3Store, AFailedLoadLeavesTheStoreEmptyUntilARetrySucceeds) {
    const fs::path folder = repository();
    fs::remove_all(folder / "Vocoder.mlmodelc");
    // A damaged vocoder makes the load fail on the third model, as corruptedModel with the bundle
    // name as its text.
    fs::copy(fixture::fixtures / "damaged.mlmodelc", folder / "Vocoder.mlmodelc", fs::copy_options::recursive);
    Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::dynamic(Q::int8));
    const auto damaged = thrownBy<Supertonic3Error>([&] { store.loadIfNeeded(); });
    EXPECT_EQ(damaged.kind(), Kind::corruptedModel);
    EXPECT_EQ(damaged.text(), "Vocoder.mlmodelc");
    EXPECT_EQ(std::string(damaged.what()).rfind("Supertonic3 model appears corrupted: Vocoder.mlmodelc (", 0), 0u);
    // The text encoder and duration predictor had loaded; none of it was kept.
    for (const auto& accessor :
         std::vector<std::function<void()>>{[&] { store.textEncoder(); }, [&] { store.durationPredictor(); },
                                            [&] { store.repoDir(); }, [&] { store.vectorEstimator(3); }})
        EXPECT_EQ(thrownBy<Supertonic3Error>(accessor).kind(), Kind::notInitialized);

    // A link to nothing is present to the cache check and missing to the loader.
    fs::remove_all(folder / "Vocoder.mlmodelc");
    fs::create_symlink(folder / "nowhere", folder / "Vocoder.mlmodelc");
    EXPECT_STREQ(thrownBy<Supertonic3Error>([&] { store.loadIfNeeded(); }).what(),
                 "Supertonic3 model file not found: Vocoder.mlmodelc");
    // The failed retry still leaves nothing loaded.
    EXPECT_EQ(thrownBy<Supertonic3Error>([&] { store.textEncoder(); }).kind(), Kind::notInitialized);

    fs::remove(folder / "Vocoder.mlmodelc");
    fs::copy(fixture::fixtures / "supertonic-3-coreml/Vocoder.mlmodelc", folder / "Vocoder.mlmodelc",
             fs::copy_options::recursive);
    // With a working vocoder restored, the same store loads fully without a download.
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.vocoder());
    EXPECT_NO_THROW(store.vectorEstimator(3));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3Store, AMissingBucketIsNamedAndNotCached) {
    const fs::path folder = repository();
    Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::aneBucketed(Q::int8));
    store.loadIfNeeded();
    const std::string bucket = "VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc";
    // With the L256 bundle moved away, the lookup fails with modelFileNotFound and the relative
    // path; once it is moved back the lookup succeeds, so the failure was not cached.
    fs::rename(folder / bucket, folder / "moved");
    const auto missing = thrownBy<Supertonic3Error>([&] { store.vectorEstimator(200); });
    EXPECT_EQ(missing.kind(), Kind::modelFileNotFound);
    EXPECT_EQ(missing.text(), bucket);
    fs::rename(folder / "moved", folder / bucket);
    EXPECT_EQ(store.vectorEstimator(200).paddedLength, 256);
}

TEST_F(Supertonic3Store, ADownloadCutOffInsideTheLastBundleHealsOnTheNextLoad) {
    hub.addFolderFromDisk(fixture::hubRepository, "", fixture::fixtures / "supertonic-3-coreml");
    Supertonic3ModelStore store(models.path(), MLComputeUnits::cpuOnly, VE::dynamic(Q::int8));
    // The store starts with no local copy, so loadIfNeeded downloads from the hub; the helper is
    // given the repository, a file inside the last bundle and the load to run.
    expectHealsAfterCutOff(fixture::hubRepository, "Vocoder.mlmodelc/model.onnx", [&] { store.loadIfNeeded(); });
}

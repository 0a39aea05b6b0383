/*
 * Exercises KokoroAneModelStore, which finds a variant's model folder, loads the seven CoreML
 * stage bundles with per-stage compute units, and then reads the vocabulary and the default voice
 * pack. The folder is either under a given models path or in the user cache, which is filled from
 * the hub. KokoroStore derives from HubTest, whose hub member records requests and whose log
 * captures messages, so a test can tell whether a load went to the network and what it reported.
 * The tests cover loading once until cleanup, a failed load leaving nothing behind and a retry
 * succeeding, cached voice packs, concurrent loads, preset mapping and recovery from a cut-off
 * download.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelError.h"
#include "TestPaths.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"

#include <cstdlib>
#include <regex>
#include <thread>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using lorvane::testing::kokoroFixtures;

namespace {

// Each test gets a store for the English variant over the fixture's models folder with the default
// preset; nothing is read until a test asks for a load.
class KokoroStore : public HubTest {
protected:
    // The English set as the downloader leaves it, in the test's models folder.
    fs::path englishSet() {
        // The fixture is copied only when the folder is absent, so a second call leaves earlier
        // changes to the folder in place.
        const fs::path folder = models.path() / "kokoro-82m-coreml/ANE";
        if (!fs::exists(folder)) {
            fs::create_directories(folder.parent_path());
            fs::copy(kokoroFixtures / "kokoro-82m-coreml/ANE", folder, fs::copy_options::recursive);
        }
        return folder;
    }
    // Only messages from the store's own source are kept, so logging from other components cannot
    // shift the indices checked below.
    std::vector<std::string> storeLog() { return log->messages("KokoroAneModelStore"); }

    KokoroAneModelStore store{models.path(), KokoroAneComputeUnits::defaultPreset(), KokoroAneVariant::english};
};

}  // namespace

TEST_F(KokoroStore, LoadsTheSevenStagesOnTheirComputeUnitsOnce) {
    const fs::path folder = englishSet();
    EXPECT_FALSE(store.isLoaded());
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // The set is already on disk, so the load makes no hub request.
    EXPECT_TRUE(hub.requests().empty());

    const auto lines = storeLog();
    // Eleven lines: one opening line, one per stage in allCases order, a total, then the
    // vocabulary and the voice pack (1 + 7 + 1 + 1 + 1).
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    for (std::size_t i = 0; i < 7; ++i) {
        const std::string bundle(kokoro_ane_stage::bundleName(kokoro_ane_stage::allCases[i]));
        EXPECT_TRUE(std::regex_match(lines[1 + i], std::regex("  loaded " + bundle + " in [0-9]+ ms"))) << lines[1 + i];
    }
    EXPECT_TRUE(std::regex_match(lines[8], std::regex("All 7 KokoroAne models loaded in [0-9]+\\.[0-9]{2}s")));
    EXPECT_EQ(lines[9], "Loaded vocab (5 entries)");
    EXPECT_EQ(lines[10], "Loaded voice pack 'af_heart'");

    for (const auto stage : kokoro_ane_stage::allCases) {
        const auto& configuration = store.model(stage)->configuration();
        // The default preset runs noise and tail on CPU and GPU and the other five stages on CPU
        // and Neural Engine. Every stage allows low-precision accumulation on the GPU.
        const bool onGpu = stage == KokoroAneStage::noise || stage == KokoroAneStage::tail;
        EXPECT_EQ(configuration.computeUnits, onGpu ? MLComputeUnits::cpuAndGPU : MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    const auto albert = store.model(KokoroAneStage::albert);

    // A loaded store touches nothing: not even a vanished folder is noticed.
    fs::rename(folder, folder.string() + ".moved");
    log->clear();
    store.loadIfNeeded();
    EXPECT_EQ(store.model(KokoroAneStage::albert), albert);
    EXPECT_TRUE(storeLog().empty());
    fs::rename(folder.string() + ".moved", folder);

    // cleanup drops the models, so model() throws. The next load builds new model objects, seen as
    // a different pointer, and still makes no hub request.
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.model(KokoroAneStage::albert), KokoroAneError);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_NE(store.model(KokoroAneStage::albert), albert);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroStore, AFreshCacheIsFilledFromTheHubThenLoaded) {
    // With no models path, the store uses the cache under HOME and downloads the Mandarin set from
    // the hub before loading it.
    hub.addFolderFromDisk("Orrisant/kokoro-82m-coreml", "", kokoroFixtures / "kokoro-82m-coreml");
    KokoroAneModelStore mandarin(std::nullopt, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::mandarin);
    mandarin.loadIfNeeded();
    EXPECT_TRUE(mandarin.isLoaded());
    EXPECT_TRUE(logged("Downloading Kokoro models (mandarin) from HuggingFace..."));
    EXPECT_TRUE(logged("Loaded voice pack 'zf_001'"));
    EXPECT_EQ(mandarin.model(KokoroAneStage::tail)->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // The download fetches the whole set, including voices other than the default and the G2P
    // asset files.
    const fs::path repository = fs::path(std::getenv("HOME")) / ".cache/vokaline/Models/kokoro-82m-coreml/ANE-zh";
    EXPECT_TRUE(fs::exists(repository / "voices/zf_002.bin"));
    EXPECT_TRUE(fs::exists(repository / "assets/pinyin_single.bin"));

    // A second voice comes from the cache the set download filled.
    hub.clearRequests();
    // No new hub request is made for the second voice, because the set download already placed its
    // file in the cache.
    EXPECT_FLOAT_EQ(mandarin.voicePack("zf_002")->storage()[0], 1.0f);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroStore, NothingIsReadBeforeALoad) {
    // Before any load no repository folder is known, so voicePack fails with that reason. model
    // and vocabulary fail naming the file they would need.
    EXPECT_STREQ(thrownBy<KokoroAneError>([&] { store.voicePack("af_heart"); }).what(),
                 "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    EXPECT_EQ(thrownBy<KokoroAneError>([&] { store.model(KokoroAneStage::vocoder); }).text(), "KokoroVocoder.mlmodelc");
    EXPECT_EQ(thrownBy<KokoroAneError>([&] { store.vocabulary(); }).text(), "vocab.json");
}

TEST_F(KokoroStore, VoicePacksAreReadOnceAndKept) {
    const fs::path folder = englishSet();
    store.loadIfNeeded();
    const auto bella = store.voicePack("af_bella");
    EXPECT_FLOAT_EQ(bella->storage()[0], 1.0f);
    // Deleting the file after the first read shows the pack is cached: the same pointer comes back
    // without reading the disk.
    fs::remove(folder / "af_bella.bin");
    EXPECT_EQ(store.voicePack("af_bella"), bella);
    EXPECT_EQ(store.voicePack("af_heart")->storage()[1], 1.0f / 256);
    EXPECT_TRUE(hub.requests().empty());
}

// Each case damages one file, expects loadFrom to fail in a particular way, then repairs the file.
// The store must end unloaded so that the retry loads everything from scratch.
TEST_F(KokoroStore, AFailedLoadLeavesTheStoreEmptyAndTheNextCallLoadsAgain) {
    const fs::path folder = englishSet();
    const fs::path bundles = VOKALINE_MODEL_BUNDLES_DIR;
    const fs::path aside = models.path() / "aside";
    fs::create_directories(aside);
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::function<void()> repair;
        std::function<void(const std::exception_ptr&)> check;
    };
    // Builds a checker that rethrows the captured failure and expects a KokoroAneError of the
    // given kind. An empty text skips the text check, and any other exception type fails the test.
    const auto kokoroError = [](KokoroAneError::Kind kind, std::string text) {
        return [kind, text](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const KokoroAneError& error) {
                EXPECT_EQ(error.kind(), kind);
                if (!text.empty()) {
                    EXPECT_EQ(error.text(), text);
                }
            } catch (const std::exception& error) {
                ADD_FAILURE() << "unexpected error: " << error.what();
            }
        };
    };
    const Case cases[] = {
        {"tail missing", [&] { fs::rename(folder / "KokoroTail.mlmodelc", aside / "tail"); },
         [&] { fs::rename(aside / "tail", folder / "KokoroTail.mlmodelc"); },
         kokoroError(KokoroAneError::Kind::modelNotLoaded, "KokoroTail.mlmodelc")},
        {"damaged bundle",
         [&] {
             fs::rename(folder / "KokoroProsody.mlmodelc", aside / "prosody");
             // A damaged bundle fails inside CoreML, so the failure arrives as MLModelError rather
             // than KokoroAneError.
             fs::copy(bundles / "damaged.mlmodelc", folder / "KokoroProsody.mlmodelc", fs::copy_options::recursive);
         },
         [&] {
             fs::remove_all(folder / "KokoroProsody.mlmodelc");
             fs::rename(aside / "prosody", folder / "KokoroProsody.mlmodelc");
         },
         [](const std::exception_ptr& failure) {
             EXPECT_THROW(std::rethrow_exception(failure), coreml::MLModelError);
         }},
        {"malformed vocabulary",
         [&] {
             fs::rename(folder / "vocab.json", aside / "vocab.json");
             // The replacement parses as JSON but not as a vocabulary, so the store reports
             // vocabParseFailed.
             writeFile(folder / "vocab.json", R"(["a", 10])");
         },
         [&] {
             fs::remove(folder / "vocab.json");
             fs::rename(aside / "vocab.json", folder / "vocab.json");
         },
         kokoroError(KokoroAneError::Kind::vocabParseFailed, "")},
        {"default voice of the wrong size",
         [&] {
             fs::rename(folder / "af_heart.bin", aside / "af_heart.bin");
             // 1024 zero bytes do not have the size of a voice pack, so the default voice is
             // refused as invalid.
             writeFile(folder / "af_heart.bin", std::string(1024, '\0'));
         },
         [&] {
             fs::remove(folder / "af_heart.bin");
             fs::rename(aside / "af_heart.bin", folder / "af_heart.bin");
         },
         kokoroError(KokoroAneError::Kind::invalidVoicePack, "")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.damage();
        std::exception_ptr failure;
        try {
            // loadFrom is given the folder directly, so each case skips folder lookup and
            // download.
            store.loadFrom(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure) << "the load succeeded";
        test.check(failure);
        EXPECT_FALSE(store.isLoaded());
        EXPECT_THROW(store.model(KokoroAneStage::albert), KokoroAneError);
        // A failed load also forgets its folder, so voicePack reports the store as not loaded
        // instead of reading from the damaged folder.
        EXPECT_THROW(store.voicePack("af_heart"), KokoroAneError) << "no repository folder kept";
        test.repair();
        store.loadIfNeeded();
        EXPECT_TRUE(store.isLoaded());
        // Returns the store to empty so the next case starts from the same state as the first.
        store.cleanup();
    }
}

TEST_F(KokoroStore, OverlappingLoadsLeaveOneCompleteStore) {
    englishSet();
    std::vector<std::exception_ptr> failures(2);
    {
        // Both jthreads join when the block ends, so both loads have finished before the checks.
        // Neither may throw, and the store must hold every stage and the default voice.
        std::jthread first([&] {
            try {
                store.loadIfNeeded();
            } catch (...) {
                failures[0] = std::current_exception();
            }
        });
        std::jthread second([&] {
            try {
                store.loadIfNeeded();
            } catch (...) {
                failures[1] = std::current_exception();
            }
        });
    }
    EXPECT_FALSE(failures[0]);
    EXPECT_FALSE(failures[1]);
    EXPECT_TRUE(store.isLoaded());
    for (const auto stage : kokoro_ane_stage::allCases) EXPECT_NE(store.model(stage), nullptr);
    EXPECT_NE(store.voicePack("af_heart"), nullptr);
}

TEST(KokoroAneComputeUnits, PresetsMapCaseForCase) {
    using Units = KokoroAneComputeUnits;
    // aneTailGpu maps to the same units as the default preset; each other preset applies one
    // compute unit to all seven stages.
    EXPECT_EQ(Units::from(TtsComputeUnitPreset::defaultPreset), Units::defaultPreset());
    EXPECT_EQ(Units::from(TtsComputeUnitPreset::aneTailGpu), Units::defaultPreset());
    EXPECT_EQ(Units::from(TtsComputeUnitPreset::allAne), Units::uniform(MLComputeUnits::cpuAndNeuralEngine));
    EXPECT_EQ(Units::from(TtsComputeUnitPreset::cpuAndGpu), Units::uniform(MLComputeUnits::cpuAndGPU));
    EXPECT_EQ(Units::from(TtsComputeUnitPreset::cpuOnly), Units::uniform(MLComputeUnits::cpuOnly));
    const Units defaults = Units::defaultPreset();
    for (const auto stage : kokoro_ane_stage::allCases) {
        const bool onGpu = stage == KokoroAneStage::noise || stage == KokoroAneStage::tail;
        EXPECT_EQ(defaults.forStage(stage), onGpu ? MLComputeUnits::cpuAndGPU : MLComputeUnits::cpuAndNeuralEngine);
    }
}

TEST_F(KokoroStore, ADownloadCutOffInsideTheLastBundleHealsOnTheNextLoad) {
    // The download is cut off inside the vocoder bundle's model file; the store must still end up
    // loaded, so the partial bundle cannot block a later load.
    hub.addFolderFromDisk(lorvane::testing::kokoroRepository, "", kokoroFixtures / "kokoro-82m-coreml");
    expectHealsAfterCutOff(lorvane::testing::kokoroRepository, "ANE/KokoroVocoder.mlmodelc/model.onnx",
                           [&] { store.loadIfNeeded(); });
    EXPECT_TRUE(store.isLoaded());
}

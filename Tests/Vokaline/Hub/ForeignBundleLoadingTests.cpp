// What a caller sees when an engine downloads the model hub's bundles as the
// hub publishes them (compiled for another platform's model runtime) and
// loads them: one typed error naming the bundle, the download kept and not
// fetched again, and nothing called damaged.
#include "Platform/CoreML/MLModelError.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"
#include "Vokaline/ASR/Paraformer/ParaformerManager.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "Vokaline/ASR/SenseVoice/SenseVoiceManager.h"
#include "Vokaline/Diarizer/Core/DiarizerModels.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDModel.h"
#include "Vokaline/Diarizer/Sortformer/SortformerModels.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/Support/ForeignBundles.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vokaline/TTS/Supertonic3/Assets/Supertonic3ModelStore.h"
#include "Vokaline/VAD/VadManager.h"

#include <functional>
#include <map>
#include <ostream>
#include <typeinfo>

using namespace vokaline;
namespace fs = std::filesystem;

namespace foreign_bundle_loading {

using lorvane::testing::ModelHub;

// Serves `source` (its bundles made foreign) as `prefix` of the repository.
using Serve = std::function<void(const std::string& repository, const std::string& prefix, const fs::path& source)>;

// One engine family under test: how to publish its fixtures, how to download and load them, and
// which bundle name the resulting error must contain.
struct EngineFamily {
    std::string name;
    // Calls the given Serve once for each source folder the family needs.
    std::function<void(const Serve&)> serve;
    std::function<void(const fs::path& models)> load;  // download and load, into the test's models folder
    std::string bundle;                                // the bundle the error names
};

// Lets googletest print a parameter by its name instead of raw bytes in test names and failure
// output.
void PrintTo(const EngineFamily& family, std::ostream* out) { *out << family.name; }

// What a call threw.
struct Failure {
    std::string type;  // "nothing" when it returned
    // Set only for MLModelError, so a test can tell a typed model error from any other exception.
    std::optional<coreml::MLModelError::Code> code;
    std::string message;
};

// Runs the call and reports what escaped. MLModelError is caught first so its code is kept. Any
// other std::exception is recorded by its typeid name, which is implementation-defined. An
// exception of any other type is not caught and reaches the test itself.
Failure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const coreml::MLModelError& error) {
        return {"MLModelError", error.code(), error.what()};
    } catch (const std::exception& error) {
        return {typeid(error).name(), std::nullopt, error.what()};
    }
    // A normal return gives the type "nothing" and an empty message, which the test's type check
    // then reports.
    return {"nothing", std::nullopt, ""};
}

// Short form for the path the hub serves a repository under, for example
// "Orrisant/silero-vad-coreml" for Repo::vad.
std::string remote(Repo repo) { return repo::remotePath(repo); }

const std::vector<EngineFamily>& families() {
    // Built once on first use and returned by reference, so every test instance reads the same
    // table.
    static const std::vector<EngineFamily> table = {
        {"EndOfUtteranceStreaming",
         [](const Serve& serve) {
             // The 160 ms fixtures go under "160ms", the subPath the catalogue gives
             // Repo::parakeetEou160.
             serve(remote(Repo::parakeetEou160), "160ms",
                   fs::path(VOKALINE_STREAMING_MODELS_DIR) / "EOU" / "words" / "160ms");
         },
         [](const fs::path&) { StreamingEouAsrManager().loadModels(); }, "streaming_encoder.mlmodelc"},
        {"NemotronEnglishStreaming",
         [](const Serve& serve) {
             // The prefix nemotron_coreml_1120ms is this repository's subPath, not the text after
             // the slash in its name.
             serve(remote(Repo::nemotronStreaming1120), "nemotron_coreml_1120ms",
                   fs::path(VOKALINE_STREAMING_MODELS_DIR) / "Nemotron" / "1120ms");
         },
         [](const fs::path&) { StreamingNemotronAsrManager(std::nullopt, NemotronChunkSize::ms1120).loadModels(); },
         "preprocessor.mlmodelc"},
        {"NemotronMultilingualStreaming",
         [](const Serve& serve) {
             serve(remote(Repo::nemotronMultilingual), "latin/1120ms",
                   lorvane::testing::nemotronMultilingualVariants / "Complete");
         },
         [](const fs::path& models) {
             // Unlike most loaders here, this one is handed the models folder directly.
             StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared("fr", 1120, models);
         },
         "preprocessor.mlmodelc"},
        {"UnifiedStreaming",
         [](const Serve& serve) {
             // An empty prefix publishes the fixture folder at the repository root.
             serve(remote(Repo::parakeetUnified), "", fs::path(VOKALINE_STREAMING_MODELS_DIR) / "UnifiedRepository");
         },
         [](const fs::path&) { UnifiedAsrManager().loadModels(); }, "parakeet_unified_encoder_int8.mlmodelc"},
        {"BatchParakeet",
         [](const Serve& serve) {
             // The v3 repository comes from repository(AsrModelVersion::v3) rather than from a
             // fixed Repo value.
             serve(remote(repository(AsrModelVersion::v3)), "", lorvane::testing::scriptedTdtRepositories / "v3");
         },
         [](const fs::path&) { AsrModels::downloadAndLoad(); }, "Preprocessor.mlmodelc"},
        {"Cohere",
         [](const Serve& serve) {
             serve(remote(Repo::cohereTranscribeCoreml), "q8", lorvane::testing::cohereRepository);
         },
         [](const fs::path&) {
             // Cohere is first downloaded explicitly. All three load folders then point at that
             // one downloaded copy, loaded on CPU only.
             DownloadUtils::downloadRepo(Repo::cohereTranscribeCoreml,
                                         MLModelConfigurationUtils::defaultModelsDirectory());
             const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::cohereTranscribeCoreml);
             CoherePipeline::loadModels(folder, folder, folder, CohereDecoderVariant::v2,
                                        coreml::MLComputeUnits::cpuOnly);
         },
         std::string(ModelNames::CohereTranscribe::encoderCompiledFile)},
        {"Paraformer",
         [](const Serve& serve) {
             serve(remote(Repo::paraformerLargeZh), "",
                   fs::path(VOKALINE_STACKED_FEATURE_MODELS_DIR) / "Paraformer" / "Repository");
         },
         [](const fs::path&) { ParaformerManager::load(ParaformerPrecision::int8); },
         "ParaformerPreprocessor.mlmodelc"},
        {"SenseVoice",
         [](const Serve& serve) {
             serve(remote(Repo::senseVoiceSmall), "",
                   fs::path(VOKALINE_STACKED_FEATURE_MODELS_DIR) / "SenseVoice" / "Repository");
         },
         [](const fs::path&) { SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp32); },
         "SenseVoicePreprocessor.mlmodelc"},
        {"ContextBiasingCtc",
         [](const Serve& serve) {
             serve(remote(Repo::parakeetCtc110m), "", lorvane::testing::ctcFixtures / "Repositories" / "ctc110m");
         },
         [](const fs::path&) { CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m); },
         "MelSpectrogram.mlmodelc"},
        {"KokoroSpeech",
         [](const Serve& serve) {
             // Kokoro's repository path comes from the test support rather than from remote().
             serve(lorvane::testing::kokoroRepository, "", lorvane::testing::kokoroFixtures / "kokoro-82m-coreml");
         },
         [](const fs::path& models) {
             KokoroAneModelStore(models, KokoroAneComputeUnits::defaultPreset(), KokoroAneVariant::english)
                 .loadIfNeeded();
         },
         "KokoroAlbert.mlmodelc"},
        {"PocketSpeech",
         [](const Serve& serve) {
             const fs::path fixtures = VOKALINE_POCKET_TTS_FIXTURES_DIR;
             // Two sources go into the same repository: a language pack under v2.1/english and the
             // encoder bundle on its own. serveForeign gives each source a separate copy folder.
             serve("Orrisant/pocket-tts-coreml", "v2.1/english", fixtures / "Pack");
             serve("Orrisant/pocket-tts-coreml", "mimi_encoderv2.mlmodelc",
                   fixtures / "Encoder" / "mimi_encoderv2.mlmodelc");
         },
         [](const fs::path& models) {
             PocketTtsModelStore(PocketTtsLanguage::english, models, PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::gpu)
                 .loadIfNeeded();
         },
         "cond_prefill.mlmodelc"},
        {"Supertonic3Speech",
         [](const Serve& serve) {
             serve("Orrisant/supertonic-3-coreml", "",
                   fs::path(VOKALINE_SUPERTONIC3_MODELS_DIR) / "supertonic-3-coreml");
         },
         [](const fs::path& models) {
             Supertonic3ModelStore(models, coreml::MLComputeUnits::all,
                                   Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8))
                 .loadIfNeeded();
         },
         "TextEncoder.mlmodelc"},
        {"StyleTTS2Speech",
         [](const Serve& serve) {
             // Each required StyleTTS2 model is served one at a time under iteration_3/compiled,
             // the styletts2 subPath.
             for (const std::string& name : ModelNames::StyleTTS2::requiredModels())
                 serve(lorvane::testing::styletts2Repository, "iteration_3/compiled/" + name,
                       lorvane::testing::styletts2Fixtures / name);
         },
         [](const fs::path& models) { StyleTTS2ModelStore(models, coreml::MLComputeUnits::all).loadIfNeeded(); },
         "text_encoder_fp16.mlmodelc"},
        {"OfflineDiarizer",
         [](const Serve& serve) {
             // The fixtures are served at the root, but the load downloads into models/custom
             // rather than into the models folder itself.
             serve(remote(Repo::diarizer), "", lorvane::testing::diarizerFixtures / "speaker-diarization");
         },
         [](const fs::path& models) { DiarizerModels::download(models / "custom"); }, "pyannote_segmentation.mlmodelc"},
        {"LsEendDiarizer",
         [](const Serve& serve) {
             serve(remote(Repo::lseendDihard3), "", fs::path(VOKALINE_LSEEND_FIXTURES_DIR) / "repository");
         },
         [](const fs::path& models) {
             // The variant and step match the repository served above: dih3 at 100 ms.
             LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::dihard3,
                                              ModelNames::LSEEND::StepSize::step100ms, models);
         },
         "ls_eend_dih3_100ms.mlmodelc"},
        {"SortformerDiarizer",
         [](const Serve& serve) {
             // The loader uses the fastV2_1 preset, and the expected error names
             // Sortformer_v2.1.mlmodelc.
             serve(remote(Repo::sortformer), "", lorvane::testing::sortformerFixtures / "repository");
         },
         [](const fs::path& models) { SortformerModels::loadFromHuggingFace(SortformerConfig::fastV2_1(), models); },
         "Sortformer_v2.1.mlmodelc"},
        {"VoiceActivity",
         [](const Serve& serve) {
             const std::string bundle(ModelNames::VAD::sileroVadFile);
             // Only the single VAD bundle is published, under its own file name. Constructing
             // VadManager is the whole load, and the object is discarded at once.
             serve(remote(Repo::vad), bundle, fs::path(VOKALINE_VAD_FIXTURES_DIR) / "ScriptedVad.mlmodelc");
         },
         [](const fs::path& models) { VadManager(VadConfig::defaultConfig(), models); },
         std::string(ModelNames::VAD::sileroVadFile)},
    };
    return table;
}

// Parameterized over the family table. The HubTest base supplies the hub, the models folder, the
// log and the request list used below.
class ForeignHubBundles : public lorvane::testing::HubTest, public ::testing::WithParamInterface<EngineFamily> {
protected:
    // Points XDG_DATA_HOME at the same folder that is passed to each load function, for as long as
    // the fixture lives.
    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    // Holds the foreign copies the hub serves from.
    lorvane::testing::TemporaryFolder published;
    // Numbers each served source, so copies get distinct folders even when two sources share a
    // file name.
    int served = 0;

    void serveForeign() {
        // The lambda captures the fixture by reference, so all of a family's serve calls share the
        // counter and the published folder.
        GetParam().serve([&](const std::string& repository, const std::string& prefix, const fs::path& source) {
            const fs::path copy = published / std::to_string(served++) / source.filename();
            // The hub is given the altered copy, never the fixture folder itself.
            lorvane::testing::copyWithForeignBundles(source, copy);
            hub.addFolderFromDisk(repository, prefix, copy);
        });
    }

    // How often each file was fetched.
    std::map<std::string, int> fileFetches() const {
        // Counts requests whose path contains "/resolve/main/", which the test treats as file
        // downloads; other hub requests are left out.
        std::map<std::string, int> fetches;
        for (const std::string& path : requestedPaths())
            if (path.find("/resolve/main/") != std::string::npos) ++fetches[path];
        return fetches;
    }

    // Log lines that call the download damaged or start it again.
    std::vector<std::string> repairLines() {
        // A line that matches several words is added once per word, so the same line can appear
        // more than once.
        std::vector<std::string> lines;
        for (const std::string& line : log->messages())
            for (const char* word : {"corrupt", "damaged", "Deleting cache", "re-download"})
                if (line.find(word) != std::string::npos) lines.push_back(line);
        return lines;
    }
};

TEST_P(ForeignHubBundles, EndInOneTypedErrorNamingTheBundleWithoutFetchingItAgain) {
    serveForeign();
    // The first load downloads everything and must fail on the foreign bundle.
    const Failure first = failureOf([&] { GetParam().load(models.path()); });
    EXPECT_EQ(first.type, "MLModelError") << first.message;
    EXPECT_EQ(first.code, coreml::MLModelError::Code::compiledForAnotherPlatform) << first.message;
    // The message has to name the family's bundle and contain both fixed phrases.
    for (const std::string& mention : {GetParam().bundle, std::string("compiled for another platform"),
                                       std::string("model folders in its own layout")})
        EXPECT_NE(first.message.find(mention), std::string::npos) << mention << " in " << first.message;
    const auto fetches = fileFetches();
    // At least one file was fetched, and no file was fetched more than once.
    EXPECT_FALSE(fetches.empty());
    for (const auto& [path, count] : fetches) EXPECT_EQ(count, 1) << path;
    // No log line reports damage or starts a fresh download.
    EXPECT_EQ(repairLines(), std::vector<std::string>());

    // The download is kept: the next call gives the same error without the hub.
    hub.clearRequests();
    const Failure second = failureOf([&] { GetParam().load(models.path()); });
    EXPECT_EQ(second.code, first.code) << second.message;
    EXPECT_EQ(second.message, first.message);
    // An empty map means the second load fetched no file at all.
    EXPECT_EQ(fileFetches(), (std::map<std::string, int>()));
}

// Each family becomes its own test named after the family, so family names must stay valid
// googletest identifiers.
INSTANTIATE_TEST_SUITE_P(EngineFamilies, ForeignHubBundles, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<EngineFamily>& info) { return info.param.name; });

}  // namespace foreign_bundle_loading

#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/AsrModelVersion.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// Fetches and loads the named bundles of a repository into directory/folderName
// (DownloadUtils::loadModels by default). Tests hand in their own.
using AsrModelLoader = std::function<DownloadUtils::LoadedModels(
    Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
    coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
    const DownloadProgressHandler& progressHandler)>;

// DownloadUtils::loadModels as a loader.
AsrModelLoader hubModelLoader();

// A loaded Parakeet TDT model set. Copies share the model objects.
//
// Every directory argument denotes the repository folder itself; files are
// looked up in its parent + the version's repository folder name, and the hub
// client gets the parent, so a directory named otherwise reads its canonical
// sibling. Log category "AsrModels".
struct AsrModels {
    std::shared_ptr<coreml::MLModel> encoder;  // none for a fused front end
    std::shared_ptr<coreml::MLModel> preprocessor;
    std::shared_ptr<coreml::MLModel> decoder;
    std::shared_ptr<coreml::MLModel> joint;
    std::shared_ptr<coreml::MLModel> ctcHead;  // tdtCtc110m only, when available
    coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }
    static const ModelNameSet& requiredModelNames();

    // cpuAndNeuralEngine, low-precision GPU accumulation allowed.
    static coreml::MLModelConfiguration defaultConfiguration();
    // cpuOnly when "CI" is in the environment (any value), else cpuAndNeuralEngine.
    static coreml::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static coreml::MLPredictionOptions optimizedPredictionOptions() { return {}; }
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // Makes sure the version's files are cached and that each bundle loads;
    // returns the target (`to`, else the default cache). `force` first removes
    // the repository folder that is then refilled.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const AsrModelLoader& loader = {});

    // Loads the set, fetching missing files on the way: the split front end's
    // preprocessor on the CPU only, the encoder with `encoderComputeUnits`
    // (else the configuration's), decoder and joint with the configuration's.
    static AsrModels load(const std::filesystem::path& directory,
                          const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          const DownloadProgressHandler& progressHandler = {}, const AsrModelLoader& loader = {});

    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                     const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                     std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const DownloadProgressHandler& progressHandler = {});
    static AsrModels loadFromCache(const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {});
    static AsrModels loadWithAutoRecovery(
        const std::optional<std::filesystem::path>& from = std::nullopt,
        const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
        std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});

    // Whether every bundle of the version and its vocabulary are in the cache (none is opened).
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    // The same with the version guessed from the path (v3 when nothing matches).
    static bool modelsExist(const std::filesystem::path& directory);
    static AsrModelVersion guessedVersion(const std::filesystem::path& directory);
    // Test-loads every bundle of the default cache on the CPU; never throws.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    // An array of pieces (ids by position) or an object from decimal ids to pieces.
    static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown(<raw value>)".
std::string computeUnitsName(coreml::MLComputeUnits units);

}  // namespace vokaline

#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Paraformer/ParaformerConfig.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <filesystem>
#include <memory>

namespace vokaline {

// The loaded Paraformer model set; copies share the models. Log category
// "ParaformerModels".
struct ParaformerModels {
    std::shared_ptr<coreml::MLModel> preprocessor;
    std::shared_ptr<coreml::MLModel> encoder;
    std::shared_ptr<coreml::MLModel> cifAlphas;
    std::shared_ptr<coreml::MLModel> decoder;
    Vocabulary vocabulary;

    // download (force off), then load.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::int8,
                                            const DownloadProgressHandler& progressHandler = {});
    // The models folder + "paraformer-large-zh", fetched from the hub unless
    // `force` is off and it already holds the precision's files.
    static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::int8, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // The preprocessor on the CPU, the other three on the CPU and Neural Engine,
    // then "vocab.json".
    static ParaformerModels load(const std::filesystem::path& folder,
                                 ParaformerPrecision precision = ParaformerPrecision::int8);
    // Whether the folder holds the four compiled bundles of the precision and "vocab.json".
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
};

}  // namespace vokaline

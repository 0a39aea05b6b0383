#pragma once

#include "Platform/CoreML/MLModel.h"

#include <filesystem>
#include <memory>

namespace vokaline {

// Loads a bundle the model compiler wrote into a private folder of its own
// ("compiled-XXXXXX"), then removes that folder whether or not the load
// succeeded: a loaded model keeps no reference to its files.
std::shared_ptr<coreml::MLModel> loadTemporaryCompiledModel(const std::filesystem::path& compiled,
                                                            const coreml::MLModelConfiguration& configuration);

// Compiles a package and loads the compiled copy as above; nothing of it is kept.
std::shared_ptr<coreml::MLModel> loadCompiledModel(const std::filesystem::path& package,
                                                   const coreml::MLModelConfiguration& configuration);

}  // namespace vokaline

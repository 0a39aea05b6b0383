/*
 * Loads a compiled model, compiling a package first when needed, and deletes the compiled copy's
 * folder once the load returns or throws.
 */
#include "Vokaline/Shared/CompiledModelLoading.h"

namespace vokaline {

namespace fs = std::filesystem;

std::shared_ptr<coreml::MLModel> loadTemporaryCompiledModel(const fs::path& compiled,
                                                            const coreml::MLModelConfiguration& configuration) {
    // The destructor runs on return and on throw alike, removes the whole parent folder of the
    // bundle, and ignores any removal error.
    struct RemovedAtEnd {
        fs::path folder;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal{compiled.parent_path()};
    return coreml::MLModel::load(compiled, configuration);
}

std::shared_ptr<coreml::MLModel> loadCompiledModel(const fs::path& package,
                                                   const coreml::MLModelConfiguration& configuration) {
    return loadTemporaryCompiledModel(coreml::MLModel::compileModel(package), configuration);
}

}  // namespace vokaline

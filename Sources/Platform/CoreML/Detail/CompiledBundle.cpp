/*
 * Builds a compiled model bundle from a package inside a new temporary folder: the header file is
 * written first, then each listed package file is copied to the same relative path. Any failure
 * removes that folder and is rethrown as compilationFailed, naming the package.
 */
#include "Platform/CoreML/Detail/CompiledBundle.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"

#include <stdlib.h>

namespace coreml {

namespace fs = std::filesystem;

namespace {

// The four magic bytes, then the format version as four bytes with the lowest byte first, the
// order checkHeader reads it back in.
std::string headerBytes() {
    std::string bytes(compiledDataMagic, 4);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(compiledDataFormatVersion >> shift));
    return bytes;
}

}  // namespace

fs::path writeCompiledBundle(const fs::path& package, const std::string& stem, const std::vector<fs::path>& files) {
    fs::path folder;
    try {
        std::string pattern = (platform::folders::makePrivateTemporary() / "compiled-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` then holds the new folder's path.
        if (!::mkdtemp(pattern.data())) throw platform::currentPosixError();
        folder = pattern;
        const fs::path bundle = folder / (stem + ".mlmodelc");
        fs::create_directory(bundle);
        platform::writeFileAtomically(headerBytes(), bundle / compiledDataFileName);
        for (const fs::path& file : files) {
            // Subfolders are made first so copy_file has somewhere to write.
            fs::create_directories((bundle / file).parent_path());
            fs::copy_file(package / file, bundle / file);
        }
        return bundle;
    } catch (const std::exception& error) {
        std::error_code ignored;
        // `folder` stays empty when mkdtemp failed, so nothing is removed then.
        if (!folder.empty()) fs::remove_all(folder, ignored);
        throw MLModelError(MLModelError::Code::compilationFailed, "Model \"" + package.filename().string() +
                                                                      "\": cannot write the compiled model (" +
                                                                      error.what() + ") (" + package.string() + ")");
    }
}

}  // namespace coreml

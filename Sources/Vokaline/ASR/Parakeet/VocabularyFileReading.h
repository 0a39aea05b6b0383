#pragma once

#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vokaline {

// What `read(folder / name)` makes of a model folder's vocabulary file. A file
// that cannot be read, or is not JSON, fails with ASRError processingFailed
// naming the file and the folder, as the folder's other load errors do.
template <typename Read>
auto readingVocabularyFile(const std::filesystem::path& folder, std::string_view name, Read read) {
    const auto failure = [&](std::string_view verb, const std::exception& error) {
        return ASRError::processingFailed("Could not " + std::string(verb) + " " + std::string(name) + " in " +
                                          folder.string() + ": " + error.what());
    };
    try {
        return read(folder / name);
    } catch (const platform::PosixError& error) {
        throw failure("read", error);
    } catch (const platform::DecodingError& error) {
        throw failure("parse", error);
    }
}

}  // namespace vokaline

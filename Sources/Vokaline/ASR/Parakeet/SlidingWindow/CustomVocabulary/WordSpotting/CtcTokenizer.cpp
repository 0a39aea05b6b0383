/*
 * Wraps a BpeTokenizer for the CTC model. load first checks that tokenizer.json exists, then hands
 * the folder to BpeTokenizer::load and turns any failure of that load into
 * Error::initializationFailed carrying the original exception. The encoding methods differ only in
 * the flag they pass through, and encodeVariants combines both results.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"

#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <system_error>

namespace vokaline {

namespace fs = std::filesystem;

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const fs::path& folder) {
    return Error(Kind::tokenizerNotFound, "tokenizer.json not found at " + folder.string());
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const fs::path& folder) {
    return Error(Kind::missingFile, "Missing required file '" + name + "' in " + folder.string());
}
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    return Error(Kind::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + describe(underlying),
                 underlying);
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return Error(Kind::applicationSupportNotFound, "Application Support directory not found");
}

CtcTokenizer CtcTokenizer::load(const fs::path& folder) {
    std::error_code error;
    // The error_code overload makes a failed existence check read as absent, so it reports
    // tokenizerNotFound rather than a filesystem error.
    if (!fs::exists(folder / "tokenizer.json", error)) throw Error::tokenizerNotFound(folder);
    try {
        return CtcTokenizer(BpeTokenizer::load(folder));
    } catch (...) {
        throw Error::initializationFailed(std::current_exception());
    }
}

CtcTokenizer CtcTokenizer::load() { return load(getCtcModelDirectory()); }

fs::path CtcTokenizer::getCtcModelDirectory() {
    // The data folder always answers here, so applicationSupportNotFound is never raised.
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
}

std::vector<int64_t> CtcTokenizer::encode(std::string_view text) const {
    // Only the last argument differs from encodeWithoutBoundary.
    return bpeTokenizer_.encode(text, false, true);
}

std::vector<int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_.encode(text, false, false);
}

std::vector<std::vector<int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<int64_t>> variants = {encode(text)};
    std::vector<int64_t> withoutBoundary = encodeWithoutBoundary(text);
    // When both encodings give the same ids, only one is kept, so the list never holds the same
    // sequence twice.
    if (withoutBoundary != variants.front()) variants.push_back(std::move(withoutBoundary));
    return variants;
}

}  // namespace vokaline

/*
 * Builds each kind of ListedFileError with its English description and the fields that kind
 * exposes. Integrity failures share one opening phrase. An unlisted error is worded by what the
 * listing lacks, and size and digest errors keep both the listed and the found values.
 */
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

namespace vokaline {

namespace {

// Opening phrase shared by the missing-file, not-regular, size and digest errors.
constexpr const char* failed = "Model integrity check failed";

// `readableListing` yields no text because `unlisted` words that case on its own.
const char* gapText(ListedFileError::Gap gap) {
    switch (gap) {
        case ListedFileError::Gap::size: return "no size";
        case ListedFileError::Gap::digest: return "no digest";
        case ListedFileError::Gap::validSha256: return "an invalid SHA-256";
        case ListedFileError::Gap::readableListing: break;
    }
    return "";
}

}  // namespace

// For `readableListing`, `path` names the listing file rather than a model file.
ListedFileError ListedFileError::unlisted(const std::string& path, Gap gap) {
    ListedFileError error(Kind::unlisted,
                          gap == Gap::readableListing
                              ? "The model hub's listing kept in " + path + " cannot be read"
                              : "The model hub's listing gives " + std::string(gapText(gap)) + " for " + path,
                          path);
    error.gap_ = gap;
    return error;
}

ListedFileError ListedFileError::missingFile(const std::string& path) {
    return {Kind::missingFile, std::string(failed) + ": missing file " + path, path};
}

ListedFileError ListedFileError::notRegularFile(const std::string& path) {
    return {Kind::notRegularFile, std::string(failed) + ": " + path + " is not a regular file", path};
}

// Both sizes are kept, so `actualSize()` holds a value.
ListedFileError ListedFileError::sizeMismatch(const std::string& path, std::int64_t listed, std::int64_t actual) {
    ListedFileError error(Kind::sizeMismatch,
                          std::string(failed) + " for " + path + ": expected " + std::to_string(listed) +
                              " bytes, got " + std::to_string(actual),
                          path);
    error.listedSize_ = listed;
    error.actualSize_ = actual;
    return error;
}

// Shares the `sizeMismatch` kind but leaves `actualSize_` empty; that empty value is what marks a
// body longer than listed.
ListedFileError ListedFileError::sizeExceeded(const std::string& path, std::int64_t listed) {
    ListedFileError error(
        Kind::sizeMismatch,
        std::string(failed) + " for " + path + ": expected " + std::to_string(listed) + " bytes, got more", path);
    error.listedSize_ = listed;
    return error;
}

// Callers pass the digests without their kind prefix, as `checkListedFile` does.
ListedFileError ListedFileError::digestMismatch(const std::string& path, const std::string& listed,
                                                const std::string& actual) {
    ListedFileError error(Kind::digestMismatch,
                          std::string(failed) + " for " + path + ": expected " + listed + ", got " + actual, path);
    error.listedDigest_ = listed;
    error.actualDigest_ = actual;
    return error;
}

}  // namespace vokaline

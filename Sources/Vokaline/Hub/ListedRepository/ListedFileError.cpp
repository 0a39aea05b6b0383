#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

namespace vokaline {

namespace {
constexpr const char* failed = "Speech model integrity check failed";
}

ListedFileError ListedFileError::unlisted(const std::string& path, const std::string& what) {
    return {Kind::unlisted, "The model hub's listing gives " + what + " for " + path, path};
}

ListedFileError ListedFileError::missingFile(const std::string& path) {
    return {Kind::missingFile, std::string(failed) + ": missing file " + path, path};
}

ListedFileError ListedFileError::notRegularFile(const std::string& path) {
    return {Kind::notRegularFile, std::string(failed) + ": " + path + " is not a regular file", path};
}

ListedFileError ListedFileError::sizeMismatch(const std::string& path, std::int64_t listed, std::int64_t actual) {
    return {Kind::sizeMismatch,
            std::string(failed) + " for " + path + ": expected " + std::to_string(listed) + " bytes, got " +
                std::to_string(actual),
            path};
}

ListedFileError ListedFileError::sizeExceeded(const std::string& path, std::int64_t listed) {
    return {Kind::sizeMismatch,
            std::string(failed) + " for " + path + ": expected " + std::to_string(listed) + " bytes, got more", path};
}

ListedFileError ListedFileError::digestMismatch(const std::string& path, const std::string& listed,
                                                const std::string& actual) {
    return {Kind::digestMismatch, std::string(failed) + " for " + path + ": expected " + listed + ", got " + actual,
            path};
}

}  // namespace vokaline

/*
 * Builds each kind of integrity error through a named factory that sets its kind, English message
 * and path. Only digestMismatch fills expected and actual, which otherwise stay empty.
 */
#include "LorvaneCore/ModelIntegrity/ModelIntegrityError.h"

namespace lorvane {

ModelIntegrityError::ModelIntegrityError(Kind kind, const std::string& description, std::string path,
                                         std::string expected, std::string actual)
    : std::runtime_error(description),
      kind_(kind),
      path_(std::move(path)),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

ModelIntegrityError ModelIntegrityError::invalidManifestPath(const std::string& text) {
    // The given text becomes both the message's tail and path(). For a duplicate or a bad digest,
    // path() holds that whole text, not a bare path.
    return {Kind::invalidManifestPath, "Speech model integrity manifest contains an unsafe path: " + text, text};
}

ModelIntegrityError ModelIntegrityError::missingFile(const std::string& path) {
    return {Kind::missingFile, "Speech model integrity check failed: missing file " + path, path};
}

ModelIntegrityError ModelIntegrityError::unexpectedFile(const std::string& path) {
    return {Kind::unexpectedFile, "Speech model integrity check failed: unexpected file " + path, path};
}

ModelIntegrityError ModelIntegrityError::invalidFileType(const std::string& path) {
    // One kind covers a link, a special file and a directory where a file was expected, so the
    // message names both allowed types.
    return {Kind::invalidFileType,
            "Speech model integrity check failed: " + path + " is not a regular file or directory", path};
}

ModelIntegrityError ModelIntegrityError::digestMismatch(const std::string& path, const std::string& expected,
                                                        const std::string& actual) {
    return {Kind::digestMismatch,
            "Speech model integrity check failed for " + path + ": expected " + expected + ", got " + actual, path,
            expected, actual};
}

}  // namespace lorvane

/*
 * Builds the messages and fields of the hub and offline error types and turns any stored exception
 * into readable text. Each factory sets the runtime_error message once and fills only the fields
 * its kind uses; the rest keep their defaults of status 0, empty strings and a null underlying
 * error.
 */
#include "Vokaline/Hub/Download/DownloadTypes.h"

namespace vokaline {

std::string describe(std::exception_ptr error) {
    // A null pointer gives "", so downloadFailed without an underlying error ends its message with
    // ": ".
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        // Covers thrown values not derived from std::exception.
        return "An unknown error occurred.";
    }
}

HuggingFaceDownloadError HuggingFaceDownloadError::rateLimited(long statusCode, const std::string& message) {
    HuggingFaceDownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    // Keeps the caller's text without the "rate limit" prefix that what() carries.
    error.message_ = message;
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::downloadFailed(const std::string& path,
                                                                  std::exception_ptr underlying) {
    HuggingFaceDownloadError error(Kind::downloadFailed, "Failed to download " + path + ": " + describe(underlying));
    error.path_ = path;
    // Kept so isRetryableDownloadError can inspect it later, for example for an HTTP 5xx.
    error.underlying_ = std::move(underlying);
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::modelNotFound(const std::string& path) {
    HuggingFaceDownloadError error(Kind::modelNotFound, "Model file not found: " + path);
    error.path_ = path;
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::htmlErrorResponse(const std::string& path,
                                                                     const std::string& snippet) {
    HuggingFaceDownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                                " (rate limit or server issue): " + snippet);
    error.path_ = path;
    error.snippet_ = snippet;
    return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse() {
    return HuggingFaceDownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

OfflineError OfflineError::networkDisabled(const std::string& operation) {
    OfflineError error(Kind::networkDisabled, "Vokaline offline mode: " + operation + " blocked");
    error.operation_ = operation;
    return error;
}

OfflineError OfflineError::modelMissing(const std::string& repo, std::vector<std::string> missing) {
    std::string joined;
    // Joins with ", ": {"a", "b"} gives "a, b"; an empty list leaves the message ending in ": ".
    for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
    OfflineError error(Kind::modelMissing,
                       "Vokaline offline mode: required models missing for " + repo + ": " + joined);
    error.repo_ = repo;
    error.missing_ = std::move(missing);
    return error;
}

}  // namespace vokaline

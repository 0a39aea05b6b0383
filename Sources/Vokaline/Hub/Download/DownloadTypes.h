#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The value types that callers of the model hub client see: progress, phases,
// the download configuration and the two error families.
namespace vokaline {

struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };

    Kind kind = Kind::listing;
    std::int64_t completedFiles = 0;  // downloading
    std::int64_t totalFiles = 0;      // downloading
    std::string modelName;            // compiling ("" in the final report)

    static DownloadPhase downloading(std::int64_t completedFiles, std::int64_t totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    static DownloadPhase listing() { return {}; }

    friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

// One scale for every producer: listing at 0, bytes up to 0.5, loading 0.5 to 1.
struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// May be called from any thread.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

struct DownloadConfig {
    double timeout = 1800;  // seconds
    static const DownloadConfig& defaultConfig() {
        static const DownloadConfig config;
        return config;
    }
};

class HuggingFaceDownloadError : public std::runtime_error {
public:
    enum class Kind { rateLimited, downloadFailed, modelNotFound, htmlErrorResponse, invalidResponse };

    static HuggingFaceDownloadError rateLimited(long statusCode, const std::string& message);
    // `underlying` is the error that made the download fail; its text ends the description.
    static HuggingFaceDownloadError downloadFailed(const std::string& path, std::exception_ptr underlying);
    static HuggingFaceDownloadError modelNotFound(const std::string& path);
    static HuggingFaceDownloadError htmlErrorResponse(const std::string& path, const std::string& snippet);
    static HuggingFaceDownloadError invalidResponse();

    Kind kind() const noexcept { return kind_; }
    long statusCode() const noexcept { return statusCode_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& snippet() const noexcept { return snippet_; }
    std::exception_ptr underlying() const noexcept { return underlying_; }

private:
    HuggingFaceDownloadError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    long statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::string snippet_;
    std::exception_ptr underlying_;
};

class OfflineError : public std::runtime_error {
public:
    enum class Kind { networkDisabled, modelMissing };

    static OfflineError networkDisabled(const std::string& operation);
    static OfflineError modelMissing(const std::string& repo, std::vector<std::string> missing);

    Kind kind() const noexcept { return kind_; }
    const std::string& operation() const noexcept { return operation_; }
    const std::string& repo() const noexcept { return repo_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }

private:
    OfflineError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::string operation_;
    std::string repo_;
    std::vector<std::string> missing_;
};

// The readable description of any error value.
std::string describe(std::exception_ptr error);

}  // namespace vokaline

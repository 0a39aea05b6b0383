#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/Http/HttpSession.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vokaline {

class AppLogger;

// The model hub client. Every member is static. Operations block the calling
// thread; a stop request on the given token ends them with a cancellation.
class DownloadUtils {
public:
    using DownloadPhase = vokaline::DownloadPhase;
    using DownloadProgress = vokaline::DownloadProgress;
    using DownloadConfig = vokaline::DownloadConfig;
    using HuggingFaceDownloadError = vokaline::HuggingFaceDownloadError;
    using OfflineError = vokaline::OfflineError;
    using ProgressHandler = DownloadProgressHandler;

    // The process-wide offline switch: while set, no operation opens a connection.
    static inline std::atomic<bool> enforceOffline{false};

    // The one session for hub requests, with the registry's proxies (read once, on first use).
    static const platform::http::Session& sharedSession();
    // Category "DownloadUtils".
    static const AppLogger& logger();

    // Lists a repository, fetches what its required models (and the additional
    // names) need into directory/folderName, and checks they all arrived.
    static void downloadRepo(Repo repo, const std::filesystem::path& directory,
                             const std::optional<std::string>& variant = std::nullopt,
                             const ModelNameSet& additionalModelNames = {}, const ProgressHandler& progressHandler = {},
                             std::stop_token stop = {});

    // Copies one folder of a repository, with everything below it, to target/<repository path>.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& target,
                                     const ProgressHandler& progressHandler = {},
                                     const std::function<bool(const std::string&)>& shouldSkip = {},
                                     std::stop_token stop = {});

    // Fetches one hub file into memory, retrying every failure up to maxAttempts.
    static std::string fetchHuggingFaceFile(const std::string& url, const std::string& description, int maxAttempts,
                                            double minBackoff, std::stop_token stop = {});

    // Makes sure the repository's files are cached (downloading them when any
    // is missing) and loads each named bundle; a failed load deletes the
    // repository folder and tries once more (online only).
    using LoadedModels = std::map<std::string, std::shared_ptr<coreml::MLModel>>;
    static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory, coreml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant = std::nullopt,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // The loaded model of that name; null when it is not among them.
    static std::shared_ptr<coreml::MLModel> loadedModel(const LoadedModels& models, const std::string& name);
    // One attempt of loadModels, without the repair.
    static LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                       const std::filesystem::path& directory, coreml::MLComputeUnits computeUnits,
                                       const std::optional<std::string>& variant = std::nullopt,
                                       const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Deletes directory/folderName; errors are ignored.
    static void clearModelCache(Repo repo, const std::filesystem::path& directory);
    // Deletes the package's models folder and ~/.cache/vokaline.
    static void clearAllModelCaches();

    // One authorised GET; the status is not checked.
    static platform::http::LoadResult fetchWithAuth(const std::string& url, std::stop_token stop = {});

    // --- Building blocks shared by the operations (also reached by tests). ---

    // $HF_TOKEN, else $HUGGING_FACE_HUB_TOKEN, else $HUGGINGFACEHUB_API_TOKEN (empty counts).
    static std::optional<std::string> huggingFaceToken();
    // A GET with the 1800-second time-out and the bearer header when a token exists.
    static platform::http::Request hubRequest(const std::string& url);
    // Throws htmlErrorResponse when a (UTF-8) body is an HTML page.
    static void validateJSONResponse(const std::string& body, const std::string& path);
    // Whether a failed download attempt may be tried again.
    static bool isRetryableDownloadError(std::exception_ptr error);
    // Creates a folder, replacing plain files that stand where a folder must be.
    static void createDirectoryRobustly(const std::filesystem::path& folder);
    // Downloads to a temporary file with retry and back-off (minBackoff × 2^(k−1)).
    static platform::TemporaryFile downloadFileWithRetry(const platform::http::Request& request,
                                                         const std::string& path,
                                                         const platform::http::ProgressHandler& onProgress,
                                                         int maxAttempts, double minBackoff, std::stop_token stop);
    // A file answer's status: 429 and 503 throw rateLimited, anything outside
    // 200…299 throws downloadFailed with an "HTTP" error carrying the status.
    static void checkFileStatus(long statusCode, const std::string& path);
    // Logs the retry warning and waits; throws the cancellation error when stopped.
    static void backOff(int attempt, const std::string& subject, const std::exception_ptr& error, double minBackoff,
                        std::stop_token stop);

    // The wait between attempts. Tests replace it (nullptr restores the real one).
    using Sleep = std::function<void(double seconds, std::stop_token stop)>;
    static void setBackoffSleep(Sleep sleep);
};

}  // namespace vokaline

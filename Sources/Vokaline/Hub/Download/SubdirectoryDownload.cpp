/*
 * Downloads every file under one folder of a hub repository into a target folder, and fetches
 * single hub files with retries. `listFiles` walks folder listings recursively. It drops any path
 * the caller's predicate rejects, which prunes a whole subtree when the path is a folder, and it
 * refuses to list a folder twice. `downloadSubdirectory` passes the repository paths unchanged to
 * BundleStaging. It treats files already at their destination as finished, creates empty files
 * locally, and fetches the rest in a single attempt each. Progress here covers the whole range
 * from 0 to 1 by file count. `fetchHuggingFaceFile` retries any failure, rate limits included,
 * with backoff until its attempts run out.
 */
#include "Platform/Http/URLParsing.h"
#include "Vokaline/Hub/Download/Detail/BundleStaging.h"
#include "Vokaline/Hub/Download/Detail/HubListing.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/AppLogger.h"

#include <fstream>
#include <set>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// Appends entries to `files` in listing order. Recursion depth grows with folder nesting;
// `listedFolders` is shared across the recursion.
void listFiles(const std::string& remotePath, const std::string& path,
               const std::function<bool(const std::string&)>& shouldSkip, std::stop_token stop,
               std::vector<ListedFile>& files, std::set<std::string>& listedFolders) {
    // A hub that names a folder inside itself (or an ancestor) would make the walk endless.
    if (!listedFolders.insert(path).second) return;
    std::string url = ModelRegistry::apiModels(remotePath, "tree/main/" + path);
    auto answer = DownloadUtils::sharedSession().load(DownloadUtils::hubRequest(url), stop);
    auto entries =
        parseListing(answer.response.statusCode, answer.body, path, "Rate limited while listing files in " + path);
    for (const auto& entry : entries) {
        // The predicate sees the entry's full repository path and runs before the type check, so
        // rejecting a folder skips everything beneath it.
        if (shouldSkip && shouldSkip(entry.path)) continue;
        if (entry.type == "directory") {
            listFiles(remotePath, entry.path, shouldSkip, stop, files, listedFolders);
        } else if (entry.type == "file") {
            files.push_back({entry.path, entry.size});
        }
    }
}

}  // namespace

void DownloadUtils::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& target,
                                         const ProgressHandler& progressHandler,
                                         const std::function<bool(const std::string&)>& shouldSkip,
                                         std::stop_token stop) {
    const std::string folderName = repo::folderName(repo);
    if (enforceOffline.load()) {
        throw OfflineError::networkDisabled("downloadSubdirectory(" + folderName + "/" + subdirectory + ")");
    }
    if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});

    const std::string remotePath = repo::remotePath(repo);
    std::vector<ListedFile> files;
    std::set<std::string> listedFolders;
    listFiles(remotePath, subdirectory, shouldSkip, stop, files, listedFolders);
    const auto fileCount = static_cast<std::int64_t>(files.size());
    logger().info("Found " + std::to_string(fileCount) + " files in " + subdirectory);
    // With no files, the loop does nothing, so 1.0 is reported at once.
    if (progressHandler) progressHandler({fileCount == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, fileCount)});

    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    // Paths keep their subdirectory prefix, unlike `downloadRepo`, which strips its sub path.
    BundleStaging staging(target, paths);

    for (std::int64_t index = 0; index < fileCount; ++index) {
        const ListedFile& file = files[static_cast<size_t>(index)];
        const std::int64_t finished = index + 1;
        // The file stands at its destination: its bundle may be complete now.
        auto finishFile = [&] {
            staging.finished(static_cast<size_t>(index));
            if (progressHandler) {
                progressHandler(
                    {static_cast<double>(finished) / fileCount, DownloadPhase::downloading(finished, fileCount)});
            }
        };
        const fs::path& destination = staging.destination(static_cast<size_t>(index));
        std::error_code error;
        // A link, even a dangling one, counts as present; a status error counts as absent.
        if (fs::exists(fs::symlink_status(destination, error))) {
            finishFile();
            continue;
        }
        fs::create_directories(destination.parent_path());
        if (file.size == 0) {
            std::ofstream(destination, std::ios::binary);
        } else {
            auto request =
                hubRequest(ModelRegistry::resolveModel(remotePath, platform::http::percentEncodePath(file.path)));
            // A single attempt with no retry; the status is checked before anything at the
            // destination is removed.
            auto download = sharedSession().download(request, stop);
            checkFileStatus(download.response.statusCode, file.path);
            // Clears whatever came to stand there since the existence check; an error here is
            // ignored.
            fs::remove_all(destination, error);
            download.file.moveTo(destination);
        }
        finishFile();
        // Logs every fifth file and the last one.
        if (finished % 5 == 0 || finished == fileCount) {
            logger().info("Downloaded " + std::to_string(finished) + "/" + std::to_string(fileCount) + " " +
                          subdirectory + " files");
        }
    }
    logger().info("Downloaded " + subdirectory + " from " + folderName);
}

// Any exception, including those thrown by `load`, is retried until `attempt` reaches
// `maxAttempts`. For example, with 3 attempts, attempts 1 and 2 back off and attempt 3 rethrows.
// With `maxAttempts` of 1 or less, the first failure rethrows. 429 and 503 are reported as rate
// limits; any other status outside 200–299 is an invalid response.
std::string DownloadUtils::fetchHuggingFaceFile(const std::string& url, const std::string& description, int maxAttempts,
                                                double minBackoff, std::stop_token stop) {
    if (enforceOffline.load()) throw OfflineError::networkDisabled("fetchHuggingFaceFile(" + description + ")");
    const auto request = hubRequest(url);
    for (int attempt = 1;; ++attempt) {
        try {
            auto answer = sharedSession().load(request, stop);
            long status = answer.response.statusCode;
            if (status == 429 || status == 503) {
                throw HuggingFaceDownloadError::rateLimited(status, "HTTP " + std::to_string(status));
            }
            if (status < 200 || status > 299) throw HuggingFaceDownloadError::invalidResponse();
            return std::move(answer.body);
        } catch (...) {
            if (attempt >= maxAttempts) throw;
            backOff(attempt, description, std::current_exception(), minBackoff, stop);
        }
    }
}

}  // namespace vokaline

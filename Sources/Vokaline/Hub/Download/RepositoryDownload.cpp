/*
 * Downloads the files a caller needs from one hub repository into a folder named after it.
 * RepositoryWalk lists the repository tree from its sub path (or the root) recursively. It keeps
 * files that sit inside a wanted name's folder or carry a config-like suffix, then looks up, in
 * the root listing, wanted plain files that were still not found. downloadRepo sums the listed
 * sizes and strips the sub path from each file path. It hands these relative paths to
 * BundleStaging, which gives each index its destination and is told, index by index, when that
 * file is in place. Files already present are skipped, empty ones are created locally, and the
 * rest are fetched with retries. At the end every wanted name must exist under the repository
 * folder.
 */
#include "Platform/Http/URLParsing.h"
#include "Vokaline/Hub/Download/Detail/BundleStaging.h"
#include "Vokaline/Hub/Download/Detail/HubListing.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// True when `text` ends with any of `suffixes`; an empty list gives false.
bool hasSuffix(const std::string& text, std::initializer_list<const char*> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* suffix) { return text.ends_with(suffix); });
}

// What one repository download needs while it walks the listing.
class RepositoryWalk {
public:
    // Each wanted name becomes a folder prefix ending in a slash, so it matches only paths inside
    // that folder. For example, with sub path "sub" and name "enc.mlmodelc", the prefix is
    // "sub/enc.mlmodelc/".
    RepositoryWalk(Repo repo, ModelNameSet wanted, std::stop_token stop)
        : remotePath_(repo::remotePath(repo)),
          subPath_(repo::subPath(repo)),
          wanted_(std::move(wanted)),
          stop_(std::move(stop)) {
        for (const auto& name : wanted_) prefixes_.push_back(subPath_ ? *subPath_ + "/" + name + "/" : name + "/");
    }

    // Walks from the sub path, or from the root when there is none, then adds root files still
    // missing. `files_` is moved out, so one walk object yields its list once.
    std::vector<ListedFile> list() {
        listDirectory(subPath_.value_or(""));
        if (subPath_) listRootFiles(missingRootNames());
        return std::move(files_);
    }

private:
    // `parseListing` turns the status code and body into entries. It is given the rate-limit
    // wording used when the hub refuses for that reason.
    std::vector<ListingEntry> fetchListing(const std::string& url, const std::string& path,
                                           const std::string& rateLimitMessage) {
        auto answer = DownloadUtils::sharedSession().load(DownloadUtils::hubRequest(url), stop_);
        return parseListing(answer.response.statusCode, answer.body, path, rateLimitMessage);
    }

    void listDirectory(const std::string& path) {
        // A hub that names a folder inside itself (or an ancestor) would make the walk endless.
        if (!listedFolders_.insert(path).second) return;
        // The root is addressed as "tree/main" itself, and any other folder as "tree/main/<path>".
        std::string url = ModelRegistry::apiModels(remotePath_, path.empty() ? "tree/main" : "tree/main/" + path);
        for (const auto& entry : fetchListing(url, path, "Rate limited while listing files")) {
            if (entry.type == "directory") {
                if (shouldDescend(entry.path)) listDirectory(entry.path);
            } else if (entry.type == "file") {
                if (shouldSelect(entry.path)) files_.push_back({entry.path, entry.size});
            }
        }
    }

    bool startsWithSomePrefix(const std::string& path) const {
        return std::any_of(prefixes_.begin(), prefixes_.end(),
                           [&](const std::string& prefix) { return path.starts_with(prefix); });
    }

    // A folder is related when it lies inside a wanted prefix, or is an ancestor of one. For
    // example, folder "sub" is related to the prefix "sub/enc.mlmodelc/" because that prefix
    // starts with "sub/". With a sub path, the walk also enters the sub path and everything under
    // it. Without one, an empty wanted set means the whole tree is walked.
    bool shouldDescend(const std::string& folder) const {
        bool related = std::any_of(prefixes_.begin(), prefixes_.end(), [&](const std::string& prefix) {
            return folder.starts_with(prefix) || prefix.starts_with(folder + "/");
        });
        if (subPath_) return folder == *subPath_ || folder.starts_with(*subPath_ + "/") || related;
        return prefixes_.empty() || related;
    }

    // With a sub path, only files under it are taken: config-like files (.json, .model, .bin),
    // files inside a wanted folder, or every file when nothing is wanted. Without a sub path,
    // .json and .txt files anywhere are taken as well.
    bool shouldSelect(const std::string& file) const {
        if (subPath_) {
            return file.starts_with(*subPath_ + "/") &&
                   (hasSuffix(file, {".json", ".model", ".bin"}) || prefixes_.empty() || startsWithSomePrefix(file));
        }
        return prefixes_.empty() || startsWithSomePrefix(file) || hasSuffix(file, {".json", ".txt"});
    }

    // Wanted plain files (no bundles) that no listed file provides yet.
    std::set<std::string> missingRootNames() const {
        // Names are compared by last path component. For example, a wanted "vocab.json" counts as
        // found if "sub/vocab.json" was listed. Bundles are skipped because they are folders, not
        // single files.
        std::set<std::string> listedNames;
        for (const auto& file : files_) listedNames.insert(lastPathComponent(file.path));
        std::set<std::string> missing;
        for (const auto& name : wanted_) {
            if (hasSuffix(name, {".mlmodelc", ".mlpackage"})) continue;
            if (!listedNames.contains(lastPathComponent(name))) missing.insert(name);
        }
        return missing;
    }

    void listRootFiles(const std::set<std::string>& missing) {
        if (missing.empty()) return;
        // Only the root's direct entries are read, not its subfolders.
        std::string url = ModelRegistry::apiModels(remotePath_, "tree/main");
        for (const auto& entry : fetchListing(url, "", "Rate limited while listing root files")) {
            if (entry.type == "file" && missing.contains(lastPathComponent(entry.path))) {
                files_.push_back({entry.path, entry.size});
            }
        }
    }

    std::string remotePath_;
    std::optional<std::string> subPath_;
    ModelNameSet wanted_;
    std::vector<std::string> prefixes_;
    std::stop_token stop_;
    std::vector<ListedFile> files_;
    std::set<std::string> listedFolders_;
};

// Adds a listed size (negative counts as 0). Sizes come from the hub: a sum
// that would overflow stays at the largest count.
std::int64_t plusSize(std::int64_t sum, std::int64_t size) {
    // For example, a sum of max - 10 plus a size of 20 overflows, so the result is max; a size of
    // -5 adds nothing. `__builtin_add_overflow` is a GCC/Clang builtin.
    std::int64_t result = 0;
    if (__builtin_add_overflow(sum, std::max<std::int64_t>(size, 0), &result))
        return std::numeric_limits<std::int64_t>::max();
    return result;
}

}  // namespace

void DownloadUtils::downloadRepo(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                                 const ModelNameSet& additionalModelNames, const ProgressHandler& progressHandler,
                                 std::stop_token stop) {
    const std::string folderName = repo::folderName(repo);
    // Checked before anything is created on disk.
    if (enforceOffline.load()) throw OfflineError::networkDisabled("downloadRepo(" + folderName + ")");
    logger().info("Downloading " + folderName + " from HuggingFace...");

    const fs::path repositoryFolder = directory / folderName;
    fs::create_directories(repositoryFolder);

    ModelNameSet wanted = ModelNames::getRequiredModelNames(repo, variant);
    wanted.insert(additionalModelNames.begin(), additionalModelNames.end());
    if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});

    // The walk object is a temporary, so its single `list()` call is the only one.
    std::vector<ListedFile> files = RepositoryWalk(repo, wanted, stop).list();
    const auto fileCount = static_cast<std::int64_t>(files.size());
    logger().info("Found " + std::to_string(fileCount) + " files to download");

    std::int64_t totalBytes = 0;
    // `totalBytes` scales the byte-based progress below; it may be 0 when every listed size is 0
    // or negative.
    for (const auto& file : files) totalBytes = plusSize(totalBytes, file.size);

    const auto subPath = repo::subPath(repo);
    const std::string remotePath = repo::remotePath(repo);
    std::vector<std::string> relativePaths;
    for (const auto& file : files) {
        std::string relativePath = file.path;
        // For example, "sub/a/b.bin" becomes "a/b.bin". Root files fetched by `listRootFiles` are
        // not under the sub path and keep their path.
        if (subPath && relativePath.starts_with(*subPath + "/")) relativePath.erase(0, subPath->size() + 1);
        relativePaths.push_back(std::move(relativePath));
    }
    // Indices into `relativePaths`, `files` and the staging object refer to the same file.
    BundleStaging staging(repositoryFolder, relativePaths);

    std::int64_t bytesDone = 0;
    for (std::int64_t index = 0; index < fileCount; ++index) {
        const ListedFile& file = files[static_cast<size_t>(index)];
        const fs::path& destination = staging.destination(static_cast<size_t>(index));

        std::error_code error;
        // `symlink_status` counts a link as present even when it dangles; a status error counts as
        // absent. A present file is counted as done without its content being checked.
        if (fs::exists(fs::symlink_status(destination, error))) {
            bytesDone = plusSize(bytesDone, file.size);
            staging.finished(static_cast<size_t>(index));
            continue;
        }
        createDirectoryRobustly(destination.parent_path());
        // An empty file is created locally without a request.
        if (file.size == 0) {
            std::ofstream(destination, std::ios::binary);
            staging.finished(static_cast<size_t>(index));
            continue;
        }

        auto request =
            hubRequest(ModelRegistry::resolveModel(remotePath, platform::http::percentEncodePath(file.path)));
        platform::http::ProgressHandler byteProgress;
        if (progressHandler) {
            // The callback reads `bytesDone` and `totalBytes` by reference. For example, with a
            // total of 1000, 400 bytes done and 200 written, the fraction is 0.5 × 600 / 1000 =
            // 0.3. The download phase never passes 0.5 of the progress range.
            byteProgress = [&, index](std::int64_t written, std::int64_t) {
                if (totalBytes < 1) return;
                const double done = static_cast<double>(bytesDone) + static_cast<double>(written);
                double fraction = std::min(0.5 * done / static_cast<double>(totalBytes), 0.5);
                progressHandler({fraction, DownloadPhase::downloading(index, fileCount)});
            };
        }
        platform::TemporaryFile downloaded = downloadFileWithRetry(request, file.path, byteProgress, 4, 1.0, stop);
        // Clears whatever came to stand at the destination after the existence check; an error
        // here is ignored.
        fs::remove_all(destination, error);
        downloaded.moveTo(destination);
        staging.finished(static_cast<size_t>(index));
        bytesDone = plusSize(bytesDone, file.size);

        const std::int64_t finished = index + 1;
        if (finished % 10 == 0 || finished == fileCount) {
            logger().info("Downloaded " + std::to_string(finished) + "/" + std::to_string(fileCount) + " files");
        }
        if (progressHandler) {
            // Progress is by bytes when sizes are known, and otherwise by file count. For example,
            // 3 of 12 files gives 0.125.
            double fraction = totalBytes > 0 ? 0.5 * static_cast<double>(bytesDone) / totalBytes
                                             : 0.5 * static_cast<double>(finished) / fileCount;
            progressHandler({fraction, DownloadPhase::downloading(finished, fileCount)});
        }
    }

    // Each wanted name is looked up directly under the repository folder. The first one missing,
    // in set order, is reported.
    for (const auto& name : wanted) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(repositoryFolder / name, error))) {
            throw HuggingFaceDownloadError::modelNotFound(name);
        }
    }
    logger().info("Downloaded all required models for " + folderName);
}

}  // namespace vokaline

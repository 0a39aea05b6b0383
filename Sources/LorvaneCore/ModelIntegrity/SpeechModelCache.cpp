#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"

#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Vokaline/Repo.h"
#include "Vokaline/Shared/MLModelConfigurationUtils.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

// The pieces of `directory` below the support folder, when it lies strictly
// inside it; none otherwise. Both paths are standardized lexically, and the
// directory keeps a trailing "/" (which leaves an empty last piece).
std::optional<std::vector<std::string>> piecesBelowSupport(const fs::path& directory, const fs::path& support) {
    const std::string directoryPath = directory.lexically_normal().string();
    const std::string supportPath = support.lexically_normal().string();
    if (!directoryPath.starts_with('/') || !supportPath.starts_with('/')) return std::nullopt;
    const std::string prefix = supportPath.ends_with('/') ? supportPath : supportPath + "/";
    if (!directoryPath.starts_with(prefix) || directoryPath == supportPath) return std::nullopt;

    std::vector<std::string> pieces;
    const std::string rest = directoryPath.substr(prefix.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = rest.find('/', start);
        std::string piece = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
        pieces.push_back(std::move(piece));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

bool existsWithoutFollowing(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The disk work of a removal, on a worker thread. TODO(task-pool): post to the
// process-wide pool once it has landed.
// Runs `work` on the shared task pool; its result or exception arrives through the future.
std::future<bool> runInBackground(std::function<bool()> work) {
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> result = promise->get_future();
    platform::TaskPool::shared().post([promise, work = std::move(work)](std::stop_token) {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result;
}

}  // namespace

std::optional<fs::path> resolvedVokalineSupportDirectory(const std::optional<fs::path>& override) {
    if (override) return override;
    const fs::path models = vokaline::MLModelConfigurationUtils::defaultModelsDirectory();
    if (!models.has_parent_path()) return std::nullopt;
    return models.parent_path();
}

bool isSafeSpeechModelCacheDirectory(const fs::path& directory,
                                     const std::optional<fs::path>& vokalineSupportDirectory) {
    const auto support = resolvedVokalineSupportDirectory(vokalineSupportDirectory);
    return support && piecesBelowSupport(directory, *support).has_value();
}

bool isExistingPlainDirectory(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isExistingSpeechModelCacheDirectorySafeForRemoval(const fs::path& directory,
                                                       const std::optional<fs::path>& vokalineSupportDirectory) {
    const auto support = resolvedVokalineSupportDirectory(vokalineSupportDirectory);
    if (!support) return false;
    const auto pieces = piecesBelowSupport(directory, *support);
    if (!pieces) return false;

    fs::path built = support->lexically_normal();
    if (!isExistingPlainDirectory(built)) return false;
    for (const auto& piece : *pieces) {
        built /= piece;
        if (!isExistingPlainDirectory(built)) return false;
    }
    return built == directory.lexically_normal();
}

std::future<bool> removeSpeechModelCacheDirectory(const fs::path& directory) {
    if (!isSafeSpeechModelCacheDirectory(directory)) throw SpeechModelCacheError::unexpectedPath(directory.string());
    return runInBackground([directory] {
        if (!existsWithoutFollowing(directory)) return false;
        if (!isExistingSpeechModelCacheDirectorySafeForRemoval(directory)) {
            throw SpeechModelCacheError::unsafePath(directory.string());
        }
        fs::remove_all(directory);
        return true;
    });
}

fs::path speechModelCacheBaseDirectory() { return vokaline::MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path speechModelCacheDirectory(SpeechModelProfile profile) {
    switch (profile) {
        case SpeechModelProfile::multilingualV3:
            return vokaline::MLModelConfigurationUtils::defaultModelsDirectory(vokaline::Repo::parakeetV3);
    }
    return {};
}

bool speechModelCacheExists(SpeechModelProfile profile) {
    return existsWithoutFollowing(speechModelCacheDirectory(profile));
}

}  // namespace lorvane

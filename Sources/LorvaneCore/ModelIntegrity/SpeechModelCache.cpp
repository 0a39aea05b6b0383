/*
 * Works out where the speech package keeps its models and deletes a cache folder only under two
 * rules. The first is lexical: the folder's path must lie strictly below the support folder. The
 * second is checked on disk: descriptors are opened one step at a time from the support folder,
 * each refusing a link, and the deletion then runs through the descriptors it ended with.
 * removeSpeechModelCacheDirectory applies the lexical rule at once, then does the checked removal
 * on the shared task pool and reports the result through a future.
 */
#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"

#include "LorvaneCore/ModelIntegrity/Detail/CheckedCacheFolder.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "LorvaneCore/Shared/PathPresence.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Files/FolderRemoval.h"
#include "Platform/Files/PosixError.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

// The pieces of `directory` below the support folder, when it lies strictly
// inside it; none otherwise. Both paths are standardized lexically, and the
// directory keeps a trailing "/" (which leaves an empty last piece).
std::optional<std::vector<std::string>> piecesBelowSupport(const fs::path& directory, const fs::path& support) {
    // Example: with support "/home/u/.local/share/Vokaline", the directory
    // "/home/u/.local/share/Vokaline/Models/repo" gives the pieces ["Models", "repo"]. The
    // directory ".../Vokaline/Models/" leaves "Models/" after the prefix, and its empty last piece
    // fails the check.
    const std::string directoryPath = directory.lexically_normal().string();
    const std::string supportPath = support.lexically_normal().string();
    // Relative paths are refused, so the prefix comparison always starts at the root.
    if (!directoryPath.starts_with('/') || !supportPath.starts_with('/')) return std::nullopt;
    const std::string prefix = supportPath.ends_with('/') ? supportPath : supportPath + "/";
    // The equality test catches a support path that already ends in "/", such as "/a/" against
    // "/a/", because there the prefix test alone would pass.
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

// Runs `work` on the shared task pool; its result or exception arrives through the future.
std::future<bool> runInBackground(std::function<bool()> work) {
    // The promise is shared with the posted task, which sets it. Any exception from work is stored
    // in the future, so the caller's get() rethrows it. The stop token is ignored.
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

// An override is returned as given. Otherwise the parent of the package's default Models folder is
// used, and none when that path has no parent.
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

// lstat does not follow a final link, so a link that points at a folder gives false.
bool isExistingPlainDirectory(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

namespace detail {

// Each openat names a single piece relative to the folder just opened. O_NOFOLLOW then refuses a
// link at every step below the support folder, and O_DIRECTORY refuses anything that is not a
// folder. Because the directory lies strictly below, there is at least one piece, so parent and
// name are always set when this succeeds.
std::optional<CheckedCacheFolder> openCheckedCacheFolder(const fs::path& directory, const fs::path& support) {
    const auto pieces = piecesBelowSupport(directory, support);
    if (!pieces) return std::nullopt;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    CheckedCacheFolder checked;
    checked.folder = platform::FileDescriptor(::open(support.lexically_normal().c_str(), flags));
    if (!checked.folder.isOpen()) return std::nullopt;
    for (const auto& piece : *pieces) {
        platform::FileDescriptor next(::openat(checked.folder.get(), piece.c_str(), flags));
        if (!next.isOpen()) return std::nullopt;
        checked.parent = std::move(checked.folder);
        checked.folder = std::move(next);
        checked.name = piece;
    }
    return checked;
}

// The hook runs after the descriptors are held. Whatever happens to the path from then on, the
// removal acts on the folders that were already opened and checked.
bool removeCheckedCacheFolder(const fs::path& directory, const fs::path& support,
                              const std::function<void()>& betweenCheckAndRemoval) {
    // A dangling link counts as present here, and then fails the checked open below.
    if (!existsWithoutFollowing(directory)) return false;
    const auto checked = openCheckedCacheFolder(directory, support);
    if (!checked) throw SpeechModelCacheError::unsafePath(directory.string());
    if (betweenCheckAndRemoval) betweenCheckAndRemoval();
    try {
        // The contents go first, because AT_REMOVEDIR removes only an empty folder. The folder
        // itself is then removed by its name inside the held parent.
        platform::removeFolderContents(checked->folder.get());
        if (::unlinkat(checked->parent.get(), checked->name.c_str(), AT_REMOVEDIR) != 0)
            throw platform::currentPosixError();
    } catch (const platform::PosixError& error) {
        // A POSIX error is rethrown as std::filesystem::filesystem_error, keeping its errno value
        // under the generic category.
        throw fs::filesystem_error("cannot remove the speech model cache", directory,
                                   std::error_code(error.code(), std::generic_category()));
    }
    return true;
}

}  // namespace detail

bool isExistingSpeechModelCacheDirectorySafeForRemoval(const fs::path& directory,
                                                       const std::optional<fs::path>& vokalineSupportDirectory) {
    const auto support = resolvedVokalineSupportDirectory(vokalineSupportDirectory);
    return support && detail::openCheckedCacheFolder(directory, *support).has_value();
}

std::future<bool> removeSpeechModelCacheDirectory(const fs::path& directory) {
    // This check is lexical, against the default support folder, and throws before any work is
    // posted.
    if (!isSafeSpeechModelCacheDirectory(directory)) throw SpeechModelCacheError::unexpectedPath(directory.string());
    return runInBackground([directory] {
        // The support folder is resolved again on the worker, and the on-disk rule is enforced
        // there.
        const auto support = resolvedVokalineSupportDirectory();
        if (!support) throw SpeechModelCacheError::unsafePath(directory.string());
        return detail::removeCheckedCacheFolder(directory, *support);
    });
}

fs::path speechModelCacheBaseDirectory() { return vokaline::MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path speechModelCacheDirectory(SpeechModelProfile profile) {
    // Only multilingualV3 has a folder. A value outside the enumeration falls through to an empty
    // path.
    switch (profile) {
        case SpeechModelProfile::multilingualV3:
            return vokaline::MLModelConfigurationUtils::defaultModelsDirectory(vokaline::Repo::parakeetV3);
    }
    return {};
}

bool speechModelCacheExists(SpeechModelProfile profile) {
    // This does not follow a final link, so a dangling link at the path still counts as existing.
    return existsWithoutFollowing(speechModelCacheDirectory(profile));
}

}  // namespace lorvane

/*
 * Finds or builds the compiled Core ML bundle that a Nemotron stage loads. The locator first tries
 * the compiled name, then the cached compile beside the package. Only then does it take an
 * advisory lock on the package folder, check both paths again and compile. The FolderLock releases
 * the lock when it leaves scope, whether the function returns or throws.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronModelBundle.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/MoveItem.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/Shared/PathExists.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vokaline::nemotron {

namespace fs = std::filesystem;

namespace {

// Trailing slashes are trimmed for the error text, but a lone "/" is kept so the root never
// becomes empty: "models//" gives "models".
std::string folderText(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// An advisory exclusive lock on a folder, held while the value lives; none
// when the folder cannot be opened or locked.
class FolderLock {
public:
    // O_DIRECTORY makes open fail on anything but a directory. That leaves fd_ negative and no
    // lock held, and the locator still goes on without exclusion.
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        int result;
        // flock is retried when a signal interrupts the wait. Any other failure closes the
        // descriptor, so the destructor has nothing to close.
        do result = ::flock(fd_, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // -1 whenever no lock is held.
    int fd_;
};

}  // namespace

fs::path locateModelBundle(const fs::path& folder, const std::string& compiled, const std::string& uncompiled,
                           const AppLogger& logger) {
    const fs::path compiledPath = folder / compiled;
    if (pathExists(compiledPath)) return compiledPath;
    const fs::path package = folder / uncompiled;
    if (!pathExists(package))
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " +
                                         folderText(folder));
    const fs::path cached = folder / (fs::path(compiled).stem().string() + ".mlmodelc");
    // Fast path without the lock: a cache left by an earlier run is used as it is.
    if (pathExists(cached)) return cached;

    // Blocks until any other thread or process compiling the same package releases its lock.
    const FolderLock lock(package);
    // Another locator may have cached it while this one waited.
    if (pathExists(compiledPath)) return compiledPath;
    if (pathExists(cached)) return cached;

    logger.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    // Compiler errors propagate from here and leave no cache behind.
    const fs::path temporary = coreml::MLModel::compileModel(package);
    try {
        // Clears whatever sits at the cache path so the move has a free destination.
        if (pathExists(cached)) fs::remove_all(cached);
        platform::moveItem(temporary, cached);
        return cached;
    } catch (const std::exception& error) {
        // Any removal or move failure falls back to the compiler's temporary bundle instead of
        // failing the load.
        logger.warning(std::string("Could not cache compiled model next to .mlpackage (") + error.what() +
                       "); using temp path.");
        return temporary;
    }
}

}  // namespace vokaline::nemotron

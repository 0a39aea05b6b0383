/*
 * Prepares an update: checks that the installation can be replaced in place, makes a private work
 * folder, streams the archive into it while hashing, compares the digest with the manifest,
 * unpacks it and validates the unpacked installation. The WorkFolder guard removes the work folder
 * on every exit until the last step hands its path to the returned PreparedUpdate. stagingFailure,
 * extractUpdateArchive and validateApp supply the errors for their steps.
 */
#include "LorvaneCore/Update/Detail/BoundedFetch.h"
#include "LorvaneCore/Update/Detail/ReleaseFileReading.h"
#include "LorvaneCore/Update/Detail/SystemFailure.h"
#include "LorvaneCore/Update/UpdateArchiveExtraction.h"
#include "LorvaneCore/Update/UpdateConstants.h"
#include "LorvaneCore/Update/UpdateInstaller.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"
#include "Platform/Sha256.h"
#include "Platform/UUID.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane::UpdateInstaller {

namespace {

// A new folder, exactly 0700 whatever the umask.
void makePrivateFolder(const fs::path& folder) {
    // mkdir's mode is narrowed by the umask, so chmod sets exactly 0700 afterwards; mkdir also
    // fails when the folder already exists, so no existing folder is ever reused.
    if (::mkdir(folder.c_str(), 0700) != 0) throw stagingFailure();
    if (::chmod(folder.c_str(), 0700) != 0) {
        // The failure is built before rmdir runs, so the removal's own outcome plays no part in
        // what is thrown.
        const UpdateInstallerError failure = stagingFailure();
        ::rmdir(folder.c_str());
        throw failure;
    }
}

// Compares byte by byte with only A–Z folded, so "AB12" equals "ab12"; the manifest's digest may
// be written in either case.
bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t index = 0; index < a.size(); ++index) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[index]) != lower(b[index])) return false;
    }
    return true;
}

// Removes the work folder unless the preparation handed it over.
class WorkFolder {
public:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
    // An empty path means release() was called and the folder now belongs to the caller; errors
    // from remove_all are ignored because this also runs while an exception unwinds.
    ~WorkFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Leaves path_ empty so the destructor keeps the folder.
    fs::path release() { return std::exchange(path_, {}); }

private:
    fs::path path_;
};

}  // namespace

bool appCanBeReplaced(const fs::path& appPath, const UpdateInstallerConfiguration& configuration) {
    // The cheap checks come first: the name must be exactly "lorvane" and its release file must
    // read before any status or write check.
    if (appPath.filename() != "lorvane" || !readInstallationRelease(appPath)) return false;
    std::error_code error;
    // symlink_status does not follow a link, so a symbolic link named lorvane counts as existing;
    // a status error yields an unknown status, which exists() reports as false.
    if (!fs::exists(fs::symlink_status(appPath, error))) return false;
    return configuration.canWrite(appPath) && configuration.canWrite(appPath.parent_path());
}

PreparedUpdate prepare(const UpdateManifest& manifest, const fs::path& appPath,
                       const UpdateInstallerConfiguration& configuration, std::stop_token stop) {
    // Checked before anything is created, so an installation that cannot be replaced leaves no
    // work folder behind.
    if (!appCanBeReplaced(appPath, configuration)) throw UpdateInstallerError::appNotWritable();

    fs::path temporaryFolder;
    try {
        // A filesystem_error while making the folder is reported as extractionFailed with the
        // localized text of its error number.
        temporaryFolder = configuration.makeTemporaryFolder();
    } catch (const fs::filesystem_error& error) {
        throw UpdateInstallerError::extractionFailed(
            platform::localizedDescription(platform::PosixError(error.code().value())));
    }
    // A random UUID in the name keeps separate preparations apart, and makePrivateFolder fails
    // rather than reuse a folder that is already there.
    const fs::path workPath = temporaryFolder / ("Lorvane-update-" + platform::UUID::random().string());
    makePrivateFolder(workPath);
    // From here on every throw removes the work folder and everything in it.
    WorkFolder work(workPath);
    const fs::path releaseFolder = work.path() / "release";
    makePrivateFolder(releaseFolder);

    // Stream the archive into a new private file, hashing as it comes.
    const fs::path archive = work.path() / "Lorvane.zip";
    {
        platform::FileDescriptor file(
            ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) throw stagingFailure();
        platform::Sha256 hasher;
        BoundedFetchRequest request;
        request.url = updateArchiveURL(manifest.version, configuration.channelPage);
        request.headers = {{"User-Agent", UPDATE_USER_AGENT}};
        request.timeoutSeconds = configuration.archiveTimeoutSeconds;
        request.maxBytes = UPDATE_ARCHIVE_MAX_BYTES;
        const long status = boundedFetch(
            request,
            [&](std::string_view chunk) {
                // Hashing each chunk before writing it means the digest covers exactly the bytes
                // received; a write failure is rethrown as extractionFailed.
                hasher.update(chunk);
                try {
                    platform::writeAllData(chunk, file.get());
                } catch (const platform::PosixError& error) {
                    throw UpdateInstallerError::extractionFailed(platform::localizedDescription(error));
                }
            },
            std::move(stop));
        // The status is checked after the transfer; a non-2xx answer fails here with its code even
        // though its body was already written and hashed.
        if (status < 200 || status > 299) throw UpdateInstallerError::httpStatus(status);
        // A mismatch stops before extraction, so an archive whose digest differs from the
        // manifest's is never unpacked.
        if (!equalIgnoringASCIICase(hasher.hexDigest(), manifest.sha256))
            throw UpdateInstallerError::checksumMismatch();
        // Closing is checked explicitly because a write error can surface only at close.
        if (file.close() != 0) throw stagingFailure();
    }

    // The unpacked size is capped by maxUnpackedBytes; the next line expects the archive's
    // installation folder, named lorvane, at the top of releaseFolder.
    extractUpdateArchive(archive, releaseFolder, configuration.maxUnpackedBytes);
    const fs::path staged = releaseFolder / "lorvane";
    validateApp(staged, manifest.version, configuration.signingPublicKey);
    // release() hands the work folder over, so the guard no longer deletes it; the caller now owns
    // the folder that holds the staged installation.
    return PreparedUpdate{manifest.version, manifest.notes, work.release(), staged};
}

}  // namespace lorvane::UpdateInstaller

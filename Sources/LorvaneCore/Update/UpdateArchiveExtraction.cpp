/*
 * Unpacks a zip update archive into a destination folder, one entry at a time in archive order.
 * isSafeName checks each name before anything is made. The Unix mode in the entry's external
 * attributes then decides whether the entry is a folder, a file or a refused link. makeFolders
 * builds any missing parents before a file is opened. Files are created exclusively and filled
 * through one shared 64 KiB buffer, while a running total of unpacked bytes across all entries is
 * checked against the limit.
 */
#include "LorvaneCore/Update/UpdateArchiveExtraction.h"

#include "LorvaneCore/Text/OneLineText.h"
#include "LorvaneCore/Update/Detail/SystemFailure.h"
#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// zip_discard releases the archive without writing anything back, which matches opening it
// read-only.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

UpdateInstallerError archiveFailure(zip_error_t* error) {
    return UpdateInstallerError::extractionFailed(zip_error_strerror(error));
}

// Checks each slash-separated segment in turn. "a/../b" fails at its second segment, while
// "a/..b", "./x" and "a//b" pass, because only a segment equal to ".." is refused.
bool isSafeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

// Walks the relative path one component at a time below destination and skips empty and "."
// components, so "a/./b" makes destination/a and then destination/a/b.
void makeFolders(const fs::path& destination, const fs::path& relative) {
    fs::path folder = destination;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        folder /= part;
        // mkdir's mode is narrowed by the umask, so the chmod that follows sets exactly 0755 on
        // the folders this call made.
        if (::mkdir(folder.c_str(), 0755) == 0) {
            ::chmod(folder.c_str(), 0755);
            continue;
        }
        // An existing component is accepted only when lstat shows a real folder. A link or a file
        // in its place ends the extraction, so nothing is written through it.
        if (errno != EEXIST) throw stagingFailure();
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0) throw stagingFailure();
        if (!S_ISDIR(status.st_mode))
            throw UpdateInstallerError::extractionFailed(platform::localizedDescription(platform::PosixError(ENOTDIR)));
    }
}

}  // namespace

void extractUpdateArchive(const fs::path& archivePath, const fs::path& destination, std::uint64_t maxUnpackedBytes) {
    int openError = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &openError));
    // When opening fails, only a numeric code comes back. It is turned into an error object just
    // long enough to get its message.
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        UpdateInstallerError failure = archiveFailure(&error);
        zip_error_fini(&error);
        throw failure;
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::uint64_t written = 0;
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto entryIndex = static_cast<zip_uint64_t>(index);
        const char* rawName = zip_get_name(archive.get(), entryIndex, 0);
        if (rawName == nullptr) throw archiveFailure(zip_get_error(archive.get()));
        const std::string name = rawName;
        if (!isSafeName(name))
            throw UpdateInstallerError::extractionFailed("недопустимый путь в архиве: " + oneLineText(name));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), entryIndex, 0, &system, &attributes) != 0) {
            throw archiveFailure(zip_get_error(archive.get()));
        }
        // The top 16 bits of the external attributes hold the Unix mode only for entries made on
        // Unix. Otherwise the mode is 0, and such an entry is never a link, a folder by mode, or
        // executable.
        const mode_t unixMode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        if (S_ISLNK(unixMode)) throw UpdateInstallerError::invalidBundle("архив содержит символическую ссылку");

        const fs::path relative(name);
        if (name.back() == '/' || S_ISDIR(unixMode)) {
            makeFolders(destination, relative);
            continue;
        }
        makeFolders(destination, relative.parent_path());

        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), entryIndex, 0));
        if (!entry) throw archiveFailure(zip_get_error(archive.get()));
        // Only the owner's execute bit counts: mode 0700 or 0744 gives 0755, and 0666 gives 0644.
        const mode_t mode = (unixMode & S_IXUSR) != 0 ? 0755 : 0644;
        const fs::path target = destination / relative;
        // O_EXCL makes each file new, so a duplicate name in the archive or anything already at
        // the target fails with stagingFailure. fchmod then sets the mode exactly, past the umask.
        platform::FileDescriptor output(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        const int file = output.get();
        if (file < 0) throw stagingFailure();
        if (::fchmod(file, mode) != 0) throw stagingFailure();
        for (;;) {
            const zip_int64_t read = zip_fread(entry.get(), buffer.get(), 1 << 16);
            if (read < 0) throw archiveFailure(zip_file_get_error(entry.get()));
            if (read == 0) break;
            written += static_cast<std::uint64_t>(read);
            // The total is checked before the write, so the chunk that crosses the limit is never
            // written. With a limit of 100000 bytes, a second full read brings the total to 131072
            // and throws.
            if (written > maxUnpackedBytes) {
                throw UpdateInstallerError::extractionFailed("распакованное содержимое превышает допустимый размер");
            }
            try {
                platform::writeAllData({buffer.get(), static_cast<size_t>(read)}, file);
            } catch (const platform::PosixError& error) {
                throw UpdateInstallerError::extractionFailed(platform::localizedDescription(error));
            }
        }
        if (output.close() != 0) throw stagingFailure();
    }
}

}  // namespace lorvane

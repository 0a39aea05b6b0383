/*
 * Reads an installation's release file only after lstat shows it is a regular file of at most
 * MAX_RELEASE_FILE_BYTES, then parses its contents. A failed lstat, such as for a missing file,
 * and any exception from reading or parsing all give nullopt.
 */
#include "LorvaneCore/Update/Detail/ReleaseFileReading.h"

#include "Platform/Files/FileContents.h"
#include "Platform/ReleaseFile.h"

#include <sys/stat.h>

namespace lorvane {

namespace {

constexpr off_t MAX_RELEASE_FILE_BYTES = 65536;

}  // namespace

std::optional<std::map<std::string, std::string>> readInstallationRelease(const std::filesystem::path& installation) {
    const std::filesystem::path file = installation / "lorvane-release";
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > MAX_RELEASE_FILE_BYTES) {
        return std::nullopt;
    }
    try {
        return platform::parseReleaseFile(platform::readFileContents(file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace lorvane

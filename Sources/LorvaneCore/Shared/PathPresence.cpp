/*
 * Checks presence with lstat, so a dangling link counts, and any lstat failure, not only absence,
 * reads as false.
 */
#include "LorvaneCore/Shared/PathPresence.h"

#include <sys/stat.h>

namespace lorvane {

bool existsWithoutFollowing(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace lorvane

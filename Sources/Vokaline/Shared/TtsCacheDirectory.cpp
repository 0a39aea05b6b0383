#include "Vokaline/Shared/TtsCacheDirectory.h"

#include "Platform/Files/Folders.h"

namespace vokaline::TtsCacheDirectory {

namespace fs = std::filesystem;

fs::path path() { return platform::folders::home() / ".cache" / "vokaline"; }

fs::path ensure() {
    const fs::path folder = path();
    std::error_code statusError;
    // create_directories succeeds on a folder that a racing caller has just made.
    if (!fs::exists(fs::status(folder, statusError))) fs::create_directories(folder);
    return folder;
}

}  // namespace vokaline::TtsCacheDirectory

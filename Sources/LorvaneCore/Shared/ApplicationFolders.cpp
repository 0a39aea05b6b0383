/*
 * Builds the application's folder under the user's data home and makes sure it exists, owner-only,
 * before returning its path.
 */
#include "LorvaneCore/Shared/ApplicationFolders.h"

#include "LorvaneCore/Shared/Constants.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"

namespace lorvane {

std::filesystem::path applicationSupportDirectory() {
    const std::filesystem::path folder = platform::folders::dataHome() / APP_SUPPORT_DIR_NAME;
    platform::createPrivateDirectories(folder, 0700);
    return folder;
}

}  // namespace lorvane

/*
 * Builds the standard installer configuration from the build's constants and supplies the two
 * hooks the installer operations consult: where work folders go and whether a path may be written.
 * Each hook prefers the configured override and falls back to the platform default.
 */
#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"

#include "LorvaneCore/Update/UpdateConstants.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"

#include <unistd.h>

namespace lorvane {

UpdateInstallerConfiguration UpdateInstallerConfiguration::standard() {
    UpdateInstallerConfiguration configuration;
    configuration.channelPage = UPDATE_CHANNEL_PAGE;
    configuration.signingPublicKey = UPDATE_SIGNING_PUBLIC_KEY;
    configuration.manifestTimeoutSeconds = UPDATE_MANIFEST_TIMEOUT_SECONDS;
    configuration.archiveTimeoutSeconds = UPDATE_ARCHIVE_TIMEOUT_SECONDS;
    return configuration;
}

std::filesystem::path UpdateInstallerConfiguration::makeTemporaryFolder() const {
    // An empty temporaryFolder means the platform's private temporary folder; otherwise the given
    // folder is created as needed with mode 0700 and returned as it is.
    if (temporaryFolder.empty()) return platform::folders::makePrivateTemporary();
    platform::createPrivateDirectories(temporaryFolder, 0700);
    return temporaryFolder;
}

bool UpdateInstallerConfiguration::canWrite(const std::filesystem::path& path) const {
    // A set isWritable replaces the access() check entirely, so tests can decide without touching
    // real permissions; access() checks against the real user and group IDs.
    if (isWritable) return isWritable(path);
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace lorvane

/*
 * Forwards each UpdateOperations call to the matching UpdateInstaller or helper-script function,
 * passing the configuration held since construction, so every step uses the same channel, key,
 * folders and interpreter.
 */
#include "LorvaneCore/Update/UpdateOperations.h"

#include "LorvaneCore/Update/UpdateHelperScript.h"
#include "LorvaneCore/Update/UpdateInstaller.h"

namespace lorvane {

UpdateManifest InstallerUpdateOperations::fetchManifest(std::stop_token stop) {
    return UpdateInstaller::fetchManifest(configuration_, std::move(stop));
}

PreparedUpdate InstallerUpdateOperations::prepare(const UpdateManifest& manifest, const std::filesystem::path& appPath,
                                                  std::stop_token stop) {
    return UpdateInstaller::prepare(manifest, appPath, configuration_, std::move(stop));
}

void InstallerUpdateOperations::launch(const PreparedUpdate& prepared, pid_t pid,
                                       const std::filesystem::path& appPath) {
    // The helper's pid returned by launchPreparedUpdate is dropped, since this interface's launch
    // returns nothing.
    launchPreparedUpdate(prepared, pid, appPath, configuration_);
}

}  // namespace lorvane

#pragma once

#include "LorvaneCore/Update/PreparedUpdate.h"
#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"
#include "LorvaneCore/Update/UpdateManifest.h"

#include <filesystem>
#include <stop_token>
#include <sys/types.h>

namespace lorvane {

// What the update coordinator asks of the installer. Each call runs on a
// thread of its own and throws on failure (the error's text is reported).
class UpdateOperations {
public:
    virtual ~UpdateOperations() = default;
    virtual UpdateManifest fetchManifest(std::stop_token stop) = 0;
    virtual PreparedUpdate prepare(const UpdateManifest& manifest, const std::filesystem::path& appPath,
                                   std::stop_token stop) = 0;
    virtual void launch(const PreparedUpdate& prepared, pid_t pid, const std::filesystem::path& appPath) = 0;
};

// The installer operations over a configuration.
class InstallerUpdateOperations : public UpdateOperations {
public:
    explicit InstallerUpdateOperations(
        UpdateInstallerConfiguration configuration = UpdateInstallerConfiguration::standard())
        : configuration_(std::move(configuration)) {}

    UpdateManifest fetchManifest(std::stop_token stop) override;
    PreparedUpdate prepare(const UpdateManifest& manifest, const std::filesystem::path& appPath,
                           std::stop_token stop) override;
    void launch(const PreparedUpdate& prepared, pid_t pid, const std::filesystem::path& appPath) override;

private:
    UpdateInstallerConfiguration configuration_;
};

}  // namespace lorvane

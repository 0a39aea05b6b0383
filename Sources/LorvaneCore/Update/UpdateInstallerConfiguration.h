#pragma once

#include "LorvaneCore/Update/UpdateConstants.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace lorvane {

// What the installer operations reach out to. standard() is the build's:
// its channel and key, the fixed time-outs, the private temporary folder and
// the system's bash; tests point it at a local server and a test key.
struct UpdateInstallerConfiguration {
    std::string channelPage;       // ends in "/"
    std::string signingPublicKey;  // 64 hexadecimal digits of the raw Ed25519 key
    double manifestTimeoutSeconds = 0;
    double archiveTimeoutSeconds = 0;
    // The most an archive may unpack to; past it extraction stops with an error.
    std::uint64_t maxUnpackedBytes = UPDATE_UNPACKED_MAX_BYTES;
    // Where work folders and helper scripts go; made 0700 on use. Empty: the
    // program's private temporary folder.
    std::filesystem::path temporaryFolder;
    // Whether the current user may write a path; empty: access(W_OK).
    std::function<bool(const std::filesystem::path&)> isWritable;
    // The shell that runs the helper script.
    std::filesystem::path interpreter = "/bin/bash";

    static UpdateInstallerConfiguration standard();

    std::string manifestURL() const { return channelPage + "update.json"; }
    // The temporary folder, made when missing (throws filesystem_error).
    std::filesystem::path makeTemporaryFolder() const;
    bool canWrite(const std::filesystem::path& path) const;
};

}  // namespace lorvane

#pragma once

#include "LorvaneCore/Update/PreparedUpdate.h"
#include "LorvaneCore/Update/UpdateConstants.h"
#include "LorvaneCore/Update/UpdateInstallerConfiguration.h"
#include "LorvaneCore/Update/UpdateManifest.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

// The updater's stateless operations. Every failure is an UpdateInstallerError;
// nothing here logs (the callers do). The network operations run on the
// caller's thread; a stop request ends their transfer as `network`.
namespace lorvane::UpdateInstaller {

// The channel's manifest: GET "update.json" (at most 16,384 bytes, 15 s in all,
// "User-Agent" and "Cache-Control: no-cache"), status 2xx, then parsed.
UpdateManifest fetchManifest(
    const UpdateInstallerConfiguration& configuration = UpdateInstallerConfiguration::standard(),
    std::stop_token stop = {});

// Reads a manifest body; anything malformed is `invalidManifest`.
UpdateManifest parseManifest(std::string_view body);

// Exactly three non-empty pieces between dots, each of Unicode numeric characters only.
bool isValidVersion(std::string_view version);

// Whether `candidate` is strictly later than `reference`: dot-separated signed
// 64-bit numbers (empty pieces dropped, unreadable ones 0), the shorter list padded with 0.
bool isNewer(std::string_view candidate, std::string_view reference);

// The archive's address: channel + "Lorvane-" + version + ".zip".
std::string updateArchiveURL(std::string_view version, const std::string& channelPage = UPDATE_CHANNEL_PAGE);

// Whether the installation folder can be replaced in place: it is named
// "lorvane" with a release file that parses, it exists, and both it and its
// parent folder are writable.
bool appCanBeReplaced(const std::filesystem::path& appPath,
                      const UpdateInstallerConfiguration& configuration = UpdateInstallerConfiguration::standard());

// Downloads, checks and unpacks the manifest's version into a fresh work
// folder and validates it. On failure nothing of the work folder remains.
PreparedUpdate prepare(const UpdateManifest& manifest, const std::filesystem::path& appPath,
                       const UpdateInstallerConfiguration& configuration = UpdateInstallerConfiguration::standard(),
                       std::stop_token stop = {});

// Checks an unpacked installation: its name, executable and release file, the
// identifier and the expected version, no symbolic link anywhere, and its
// signature under `signingPublicKey`. Throws `invalidBundle`.
void validateApp(const std::filesystem::path& appPath, const std::string& expectedVersion,
                 const std::string& signingPublicKey);

}  // namespace lorvane::UpdateInstaller

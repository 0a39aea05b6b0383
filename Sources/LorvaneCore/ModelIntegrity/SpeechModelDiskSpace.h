#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Shared/SpeechModelProfile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lorvane {

// The disk-space guard before a speech model download: a download that would
// not fit is refused; a free-space figure that cannot be read never blocks one.

// The profile's download size plus the headroom.
int64_t speechModelDownloadRequiredBytes(SpeechModelProfile profile, int64_t headroomBytes);

// The space available to the user on the volume holding `path`, asked of the
// nearest existing ancestor when `path` does not exist yet; none when unreadable.
std::optional<int64_t> availableImportantDiskSpaceBytes(const std::filesystem::path& path);

// The failure text in the language asked for, or none when the available
// figure is missing, negative or at least the required bytes.
std::optional<std::string> speechModelDiskSpaceFailureDetail(SpeechModelProfile profile,
                                                             std::optional<int64_t> availableBytes,
                                                             int64_t requiredBytes,
                                                             InterfaceLanguage language = InterfaceLanguage::english);

// Where the guard reads the free space of a folder.
using FreeDiskSpaceSource = std::function<std::optional<int64_t>(const std::filesystem::path&)>;

// Throws SpeechModelCacheError (-8) carrying the failure text in both languages when the model
// cache base folder's volume lacks room for the profile's download.
void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile);
void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile, const FreeDiskSpaceSource& freeSpace);
// The same for a download whose size the hub listed: the text names that size
// ("697,1 МБ", "697.1 MB") instead of the profile's estimate. An empty source
// reads the volume's real figure.
void assertSufficientDiskSpaceForListedDownload(SpeechModelProfile profile, int64_t listedBytes,
                                                const FreeDiskSpaceSource& freeSpace = {});
// The same for the speaker models' download of `listedBytes`, which the text names.
void assertSufficientDiskSpaceForSpeakerModels(int64_t listedBytes, const FreeDiskSpaceSource& freeSpace = {});

}  // namespace lorvane

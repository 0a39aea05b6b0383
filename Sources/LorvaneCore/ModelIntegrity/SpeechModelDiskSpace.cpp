/*
 * Guards speech-model and speaker-model downloads against a full disk. The free space is read from
 * the volume holding the model cache base folder, through a replaceable source. The required
 * figure is the download size plus MODEL_DOWNLOAD_HEADROOM_BYTES. When the available figure falls
 * short, a text is built in both languages and thrown as SpeechModelCacheError; an unreadable,
 * negative or sufficient figure lets the download proceed.
 */
#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"

#include "LorvaneCore/ModelIntegrity/Detail/StandardizedPath.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/Timecode.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace lorvane {

namespace fs = std::filesystem;

// The sum of the profile's estimate and the caller's headroom.
int64_t speechModelDownloadRequiredBytes(SpeechModelProfile profile, int64_t headroomBytes) {
    return estimatedDownloadBytes(profile) + headroomBytes;
}

std::optional<int64_t> availableImportantDiskSpaceBytes(const fs::path& path) {
    fs::path existing = standardizedPath(path);
    std::error_code error;
    while (!existing.empty() && existing != "/" && !fs::exists(existing, error)) existing = existing.parent_path();
    struct statvfs volume {};
    if (::statvfs(existing.c_str(), &volume) != 0) return std::nullopt;
    // Blocks available to unprivileged users times the fragment size. For example, 1,000,000
    // blocks of 4096 bytes give 4,096,000,000 bytes. The 128-bit product cannot overflow and is
    // capped at INT64_MAX.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
    if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(bytes);
}

namespace {

// What a download fetches, and what the user does once there is room, in
// both languages.
struct DownloadSubject {
    std::string englishName, russianName;
    std::string englishRetry, russianRetry;
};

DownloadSubject speechModelSubject(SpeechModelProfile profile) {
    return {std::string(shortName(profile)) + ", plus room to prepare it",
            std::string(shortName(profile)) + ", и ещё немного, чтобы подготовить её", "retry loading the speech model",
            "снова загрузите модель распознавания"};
}

// The failure text for a download whose size reads `sizeText` in `language`.
std::optional<std::string> failureDetail(const DownloadSubject& subject, const std::string& sizeText,
                                         std::optional<int64_t> availableBytes, int64_t requiredBytes,
                                         InterfaceLanguage language) {
    // A figure exactly equal to the required bytes passes. For example, 500 MB available against 1
    // GB required gives a text, while a missing or negative figure gives none.
    if (!availableBytes || *availableBytes < 0 || *availableBytes >= requiredBytes) return std::nullopt;
    const std::string available = formattedByteCount(static_cast<uint64_t>(*availableBytes), language);
    const std::string needed = formattedByteCount(static_cast<uint64_t>(requiredBytes), language);
    if (language == InterfaceLanguage::russian)
        return "Лорвейну нужно " + sizeText + " свободного места на диске, чтобы скачать " + subject.russianName +
               ".\n\nСвободно: " + available + "\nНужно: " + needed + "\n\nОсвободите место на диске и " +
               subject.russianRetry + ". Звук никуда не отправляется.";
    return "Lorvane needs " + sizeText + " of free disk space to download " + subject.englishName +
           ".\n\nAvailable: " + available + "\nNeeded: " + needed + "\n\nFree some disk space, then " +
           subject.englishRetry + ". Audio is not uploaded.";
}

// Throws when the cache's volume lacks room for `downloadBytes` and the
// headroom; the size named reads as `sizeText` gives it.
void assertRoomFor(const DownloadSubject& subject, int64_t downloadBytes,
                   const std::function<std::string(InterfaceLanguage)>& sizeText,
                   const FreeDiskSpaceSource& freeSpace) {
    const auto available = freeSpace(speechModelCacheBaseDirectory());
    // The sum saturates: a download of INT64_MAX - 1 bytes gives INT64_MAX rather than wrapping.
    const int64_t required = downloadBytes > INT64_MAX - MODEL_DOWNLOAD_HEADROOM_BYTES
                                 ? INT64_MAX
                                 : downloadBytes + MODEL_DOWNLOAD_HEADROOM_BYTES;
    const auto text = [&](InterfaceLanguage language) {
        return failureDetail(subject, sizeText(language), available, required, language);
    };
    // Both texts depend only on the same available and required figures, so whenever the English
    // text exists the Russian one does too, and dereferencing it is sound.
    if (auto failure = text(InterfaceLanguage::english))
        throw SpeechModelCacheError::notEnoughDiskSpace(*failure, *text(InterfaceLanguage::russian));
}

// A listed size is named in the text through formattedByteCount. Without one, the profile's preset
// size text in each language is used.
void assertSpace(SpeechModelProfile profile, const std::optional<int64_t>& listedBytes,
                 const FreeDiskSpaceSource& freeSpace) {
    assertRoomFor(
        speechModelSubject(profile), listedBytes ? *listedBytes : estimatedDownloadBytes(profile),
        [&](InterfaceLanguage language) {
            if (listedBytes) return formattedByteCount(static_cast<uint64_t>(*listedBytes), language);
            return std::string(language == InterfaceLanguage::russian ? russianDownloadSizeText(profile)
                                                                      : downloadSizeText(profile));
        },
        freeSpace);
}

}  // namespace

std::optional<std::string> speechModelDiskSpaceFailureDetail(SpeechModelProfile profile,
                                                             std::optional<int64_t> availableBytes,
                                                             int64_t requiredBytes, InterfaceLanguage language) {
    return failureDetail(speechModelSubject(profile),
                         std::string(language == InterfaceLanguage::russian ? russianDownloadSizeText(profile)
                                                                            : downloadSizeText(profile)),
                         availableBytes, requiredBytes, language);
}

void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile) {
    // Reads the real free space on the cache base folder's volume.
    assertSufficientDiskSpaceForSpeechModelDownload(profile, availableImportantDiskSpaceBytes);
}

void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile, const FreeDiskSpaceSource& freeSpace) {
    assertSpace(profile, std::nullopt, freeSpace);
}

void assertSufficientDiskSpaceForListedDownload(SpeechModelProfile profile, int64_t listedBytes,
                                                const FreeDiskSpaceSource& freeSpace) {
    // A negative listed size is clamped to 0. An empty source falls back to the real figure.
    assertSpace(profile, std::max<int64_t>(listedBytes, 0), freeSpace ? freeSpace : availableImportantDiskSpaceBytes);
}

// Uses the same rule and the same volume, the speech model cache base folder, with its own subject
// and retry wording.
void assertSufficientDiskSpaceForSpeakerModels(int64_t listedBytes, const FreeDiskSpaceSource& freeSpace) {
    const int64_t bytes = std::max<int64_t>(listedBytes, 0);
    assertRoomFor(
        {"the speaker models, plus room to prepare them",
         "модели разделения говорящих, и ещё немного, чтобы подготовить их", "ask for speakers again",
         "снова запустите разделение говорящих"},
        bytes, [&](InterfaceLanguage language) { return formattedByteCount(static_cast<uint64_t>(bytes), language); },
        freeSpace ? freeSpace : availableImportantDiskSpaceBytes);
}

}  // namespace lorvane

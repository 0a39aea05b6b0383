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

int64_t speechModelDownloadRequiredBytes(SpeechModelProfile profile, int64_t headroomBytes) {
    return estimatedDownloadBytes(profile) + headroomBytes;
}

std::optional<int64_t> availableImportantDiskSpaceBytes(const fs::path& path) {
    fs::path existing = standardizedPath(path);
    std::error_code error;
    while (!existing.empty() && existing != "/" && !fs::exists(existing, error)) existing = existing.parent_path();
    struct statvfs volume {};
    if (::statvfs(existing.c_str(), &volume) != 0) return std::nullopt;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
    if (bytes > static_cast<unsigned __int128>(INT64_MAX)) return INT64_MAX;
    return static_cast<int64_t>(bytes);
}

namespace {

// The failure text for a download whose size reads `sizeText` in `language`.
std::optional<std::string> failureDetail(SpeechModelProfile profile, const std::string& sizeText,
                                         std::optional<int64_t> availableBytes, int64_t requiredBytes,
                                         InterfaceLanguage language) {
    if (!availableBytes || *availableBytes < 0 || *availableBytes >= requiredBytes) return std::nullopt;
    const std::string available = formattedByteCount(static_cast<uint64_t>(*availableBytes), language);
    const std::string needed = formattedByteCount(static_cast<uint64_t>(requiredBytes), language);
    if (language == InterfaceLanguage::russian)
        return "Лорвейну нужно " + sizeText + " свободного места на диске, чтобы скачать " +
               std::string(shortName(profile)) + ", и ещё немного, чтобы подготовить её.\n\nСвободно: " + available +
               "\nНужно: " + needed +
               "\n\nОсвободите место на диске и снова загрузите модель распознавания. Звук никуда не отправляется.";
    return "Lorvane needs " + sizeText + " of free disk space to download " + std::string(shortName(profile)) +
           ", plus room to prepare it.\n\nAvailable: " + available + "\nNeeded: " + needed +
           "\n\nFree some disk space, then retry loading the speech model. Audio is not uploaded.";
}

void assertSpace(SpeechModelProfile profile, const std::optional<int64_t>& listedBytes,
                 const FreeDiskSpaceSource& freeSpace) {
    const auto available = freeSpace(speechModelCacheBaseDirectory());
    const int64_t download = listedBytes ? *listedBytes : estimatedDownloadBytes(profile);
    const int64_t required =
        download > INT64_MAX - MODEL_DOWNLOAD_HEADROOM_BYTES ? INT64_MAX : download + MODEL_DOWNLOAD_HEADROOM_BYTES;
    const auto text = [&](InterfaceLanguage language) {
        const std::string size = listedBytes ? formattedByteCount(static_cast<uint64_t>(*listedBytes), language)
                                 : language == InterfaceLanguage::russian
                                     ? std::string(russianDownloadSizeText(profile))
                                     : std::string(downloadSizeText(profile));
        return failureDetail(profile, size, available, required, language);
    };
    if (auto failure = text(InterfaceLanguage::english))
        throw SpeechModelCacheError::notEnoughDiskSpace(*failure, *text(InterfaceLanguage::russian));
}

}  // namespace

std::optional<std::string> speechModelDiskSpaceFailureDetail(SpeechModelProfile profile,
                                                             std::optional<int64_t> availableBytes,
                                                             int64_t requiredBytes, InterfaceLanguage language) {
    return failureDetail(profile,
                         std::string(language == InterfaceLanguage::russian ? russianDownloadSizeText(profile)
                                                                            : downloadSizeText(profile)),
                         availableBytes, requiredBytes, language);
}

void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile) {
    assertSufficientDiskSpaceForSpeechModelDownload(profile, availableImportantDiskSpaceBytes);
}

void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile, const FreeDiskSpaceSource& freeSpace) {
    assertSpace(profile, std::nullopt, freeSpace);
}

void assertSufficientDiskSpaceForListedDownload(SpeechModelProfile profile, int64_t listedBytes,
                                                const FreeDiskSpaceSource& freeSpace) {
    assertSpace(profile, std::max<int64_t>(listedBytes, 0), freeSpace ? freeSpace : availableImportantDiskSpaceBytes);
}

}  // namespace lorvane

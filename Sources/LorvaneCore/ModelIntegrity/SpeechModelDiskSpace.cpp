#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"

#include "LorvaneCore/ModelIntegrity/Detail/StandardizedPath.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Shared/Timecode.h"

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

std::optional<std::string> speechModelDiskSpaceFailureDetail(SpeechModelProfile profile,
                                                             std::optional<int64_t> availableBytes,
                                                             int64_t requiredBytes, InterfaceLanguage language) {
    if (!availableBytes || *availableBytes < 0 || *availableBytes >= requiredBytes) return std::nullopt;
    const std::string available = formattedByteCount(static_cast<uint64_t>(*availableBytes), language);
    const std::string needed = formattedByteCount(static_cast<uint64_t>(requiredBytes), language);
    if (language == InterfaceLanguage::russian)
        return "Лорвейну нужно " + std::string(russianDownloadSizeText(profile)) +
               " свободного места на диске, чтобы скачать " + std::string(shortName(profile)) +
               ", и ещё немного, чтобы подготовить её.\n\nСвободно: " + available + "\nНужно: " + needed +
               "\n\nОсвободите место на диске и снова загрузите модель распознавания. Звук никуда не отправляется.";
    return "Lorvane needs " + std::string(downloadSizeText(profile)) + " of free disk space to download " +
           std::string(shortName(profile)) + ", plus room to prepare it.\n\nAvailable: " + available +
           "\nNeeded: " + needed +
           "\n\nFree some disk space, then retry loading the speech model. Audio is not uploaded.";
}

void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile) {
    assertSufficientDiskSpaceForSpeechModelDownload(profile, availableImportantDiskSpaceBytes);
}

void assertSufficientDiskSpaceForSpeechModelDownload(SpeechModelProfile profile, const FreeDiskSpaceSource& freeSpace) {
    const auto available = freeSpace(speechModelCacheBaseDirectory());
    const int64_t required = speechModelDownloadRequiredBytes(profile, MODEL_DOWNLOAD_HEADROOM_BYTES);
    if (auto failure = speechModelDiskSpaceFailureDetail(profile, available, required)) {
        throw SpeechModelCacheError::notEnoughDiskSpace(
            *failure, *speechModelDiskSpaceFailureDetail(profile, available, required, InterfaceLanguage::russian));
    }
}

}  // namespace lorvane

/*
 * Renames a downloaded recording to a localized, readable name built from the sender and the local
 * date, keeping the file's extension. It falls back to the unchanged path whenever the new name is
 * taken or the move fails.
 */
#include "LorvaneCore/Telegram/TelegramRecordingName.h"

#include "LorvaneCore/Shared/LocalDateText.h"

#include <algorithm>
#include <system_error>

namespace lorvane {

std::filesystem::path renamedForHuman(const std::filesystem::path& file, const std::optional<std::string>& userName,
                                      InterfaceLanguage language, platform::Date now) {
    const char* locale = language == InterfaceLanguage::english ? "en_US" : "ru_RU";
    const std::string date = formatLocalDateFromSkeleton(now, locale, "dMMMMHHmm");
    std::string name = userName
                           ? localizedText("Голосовое от ", "Voice message from ", language) + *userName + ", " + date
                           : localizedText("Голосовое ", "Voice message ", language) + date;
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    std::string extension = file.extension().string();
    // extension() includes the leading dot, which is dropped here so that the dot is added once
    // below; a file without an extension therefore ends in a bare dot.
    if (!extension.empty()) extension.erase(0, 1);
    const std::filesystem::path target = file.parent_path() / (name + "." + extension);
    std::error_code error;
    // symlink_status does not follow links, so a link of that name, even a dangling one, also
    // counts as taken, and the file keeps its path.
    if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) return file;
    std::filesystem::rename(file, target, error);
    return error ? file : target;
}

}  // namespace lorvane

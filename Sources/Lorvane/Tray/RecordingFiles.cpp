/*
 * Decides which paths are recordings by asking a MIME type database in up to two lookups, then
 * falling back to a fixed list of extensions. The lookups come in as functions, so isRecording can
 * run against the system database or against other lookups. The one-argument overload and
 * recordingsAmong use the system database.
 */
#include "Lorvane/Tray/RecordingFiles.h"

#include "LorvaneShare/ShareProgram/MediaType.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <algorithm>
#include <cctype>
#include <iterator>

namespace lorvane {

using share::isAudioOrVideoType;

MediaTypeLookups MediaTypeLookups::system() {
    return {
        .byNameAndContent =
            [](const std::filesystem::path& file) {
                // Only a regular file's content is read: a pipe or a device would block.
                std::error_code error;
                // The error_code overload keeps a missing or unreadable path from throwing; such a
                // path is then matched by its extension only.
                const QMimeDatabase::MatchMode mode = std::filesystem::is_regular_file(file, error)
                                                          ? QMimeDatabase::MatchDefault
                                                          : QMimeDatabase::MatchExtension;
                return QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string()), mode);
            },
        .byExtension =
            [](const std::filesystem::path& file) {
                return QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string()),
                                                       QMimeDatabase::MatchExtension);
            },
    };
}

bool isReadableByFFmpeg(std::string_view extension) {
    std::string lowered(extension);
    // Each character goes through unsigned char because std::tolower is undefined for negative
    // values; e.g. "FLAC" becomes "flac" and matches.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(readableByFFmpeg.begin(), readableByFFmpeg.end(), lowered) != readableByFFmpeg.end();
}

bool isRecording(const std::filesystem::path& file, const MediaTypeLookups& types) {
    if (isAudioOrVideoType(types.byNameAndContent(file))) return true;
    if (isAudioOrVideoType(types.byExtension(file))) return true;
    const std::string extension = file.extension().string();
    // extension() keeps the dot, which substr(1) drops: "talk.OGA" gives "OGA". A name with no
    // extension, such as "README", is not a recording.
    return !extension.empty() && isReadableByFFmpeg(std::string_view(extension).substr(1));
}

bool isRecording(const std::filesystem::path& file) {
    // The system lookups are built once, on the first call, and reused after that.
    static const MediaTypeLookups system = MediaTypeLookups::system();
    return isRecording(file, system);
}

std::vector<std::filesystem::path> recordingsAmong(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> recordings;
    std::copy_if(files.begin(), files.end(), std::back_inserter(recordings),
                 [](const std::filesystem::path& file) { return isRecording(file); });
    return recordings;
}

}  // namespace lorvane

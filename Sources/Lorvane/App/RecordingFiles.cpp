/*
 * Decides whether a path is an audio or video recording by trying three checks in turn. It also
 * filters a list of paths down to the recordings, keeping their order.
 */
#include "Lorvane/App/RecordingFiles.h"

#include "LorvaneShare/ShareProgram/MediaType.h"

#include <QMimeDatabase>
#include <algorithm>
#include <cctype>
#include <iterator>

namespace lorvane {

using share::isAudioOrVideoType;

bool isRecording(const std::filesystem::path& file) {
    const QMimeDatabase database;
    const QString name = QString::fromStdString(file.string());
    // Only a regular file's content is read: a pipe or a device would block.
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error) &&
        isAudioOrVideoType(database.mimeTypeForFile(name, QMimeDatabase::MatchDefault)))
        return true;
    // Falls back to the name alone. This also covers paths that are missing or are not regular
    // files.
    if (isAudioOrVideoType(database.mimeTypeForFile(name, QMimeDatabase::MatchExtension))) return true;
    std::string extension = file.extension().string();
    if (extension.empty()) return false;
    // Drops the leading dot: ".MKV" becomes "MKV", and then "mkv" once it is lowered.
    extension.erase(0, 1);
    // Casting to unsigned char keeps tolower defined for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(readableByFFmpeg.begin(), readableByFFmpeg.end(), extension) != readableByFFmpeg.end();
}

std::vector<std::filesystem::path> recordingsAmong(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> recordings;
    std::copy_if(files.begin(), files.end(), std::back_inserter(recordings), isRecording);
    return recordings;
}

}  // namespace lorvane

/*
 * Handles recordings that a drag offers as data rather than as files. promisedRecordings picks out
 * the formats that carry audio or video, while the drag hovers or when it drops, and
 * writePromisedRecordings later saves their bytes as files under unique names. A failed write is
 * logged and skipped, so a batch returns only the files it wrote.
 */
#include "Lorvane/Tray/PromisedRecordings.h"

#include "Lorvane/Tray/RecordingFiles.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneShare/ShareProgram/MediaType.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/LocalizedDescription.h"

#include <QMimeData>
#include <QMimeDatabase>
#include <QMimeType>
#include <set>

namespace lorvane {

namespace {

bool carriesRecording(const QString& format, const QMimeType& type) {
    // A format the database does not know is judged by its own lower-cased name, e.g. "OPUS"
    // passes as "opus".
    if (!type.isValid()) return isReadableByFFmpeg(format.toLower().toStdString());
    return share::isAudioOrVideoType(type) || isReadableByFFmpeg(type.preferredSuffix().toLower().toStdString());
}

}  // namespace

std::vector<PromisedRecording> promisedRecordings(const QMimeData& data, bool withBytes) {
    std::vector<PromisedRecording> found;
    const QMimeDatabase database;
    for (const QString& format : data.formats()) {
        const QMimeType type = database.mimeTypeForName(format);
        if (!carriesRecording(format, type)) continue;
        QString suffix = type.isValid() ? type.preferredSuffix() : format.toLower();
        // A type accepted as audio or video may prefer no suffix; that file is then named with
        // ".bin".
        if (suffix.isEmpty()) suffix = QStringLiteral("bin");
        found.push_back({format, suffix, withBytes ? data.data(format) : QByteArray()});
    }
    return found;
}

std::vector<std::filesystem::path> writePromisedRecordings(const std::vector<PromisedRecording>& recordings,
                                                           const std::filesystem::path& folder,
                                                           const std::string& base) {
    std::vector<std::filesystem::path> written;
    std::set<std::string> taken;
    for (const PromisedRecording& recording : recordings) {
        const std::string suffix = "." + recording.suffix.toStdString();
        std::string name = base + suffix;
        // Names are unique within this call: two ogg recordings with base "Voice" become
        // "Voice.ogg" and "Voice (2).ogg", while an m4a one is still "Voice.m4a".
        for (int number = 2; taken.contains(name); ++number) name = base + " (" + std::to_string(number) + ")" + suffix;
        // The name is reserved before the write, so a failed write does not hand its number to the
        // next recording.
        taken.insert(name);
        try {
            const std::filesystem::path file = folder / name;
            platform::writeFileAtomically(std::string_view(recording.bytes.constData(), recording.bytes.size()), file,
                                          0600);
            written.push_back(file);
        } catch (const std::exception& error) {
            // Each failed write is logged, and the loop goes on with the rest.
            logPromisedRecordingLost(error);
        }
    }
    return written;
}

void logPromisedRecordingLost(const std::exception& error) {
    // A filesystem error gives its code's message; any other exception gives its localized
    // description.
    const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
    log("Приём: обещанный файл не доехал — " +
        (system ? system->code().message() : platform::localizedDescription(error)));
}

}  // namespace lorvane

/*
 * Gathers the files of one drop along one of two paths. Local file URLs are taken straight from
 * the drag. A drag without URLs has its chosen payload's bytes copied out at once, and those bytes
 * are written to disk on the task pool. Both paths end in finish(), which posts the list and its
 * log line to the main queue, so the completion sees the result on the main thread however the
 * files were found.
 */
#include "Lorvane/UI/Drop/DroppedFiles.h"

#include "Lorvane/UI/Drop/DroppedCopy.h"
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"

#include <QByteArray>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <string>

namespace lorvane {

namespace {

using Completion = std::function<void(std::vector<std::filesystem::path>)>;

bool isAudioOrVideo(const QString& name) {
    return name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"));
}

// A type counts as media when it or any of its ancestors starts with audio/ or video/, so a type
// that only inherits from an audio type still qualifies.
bool isMedia(const QMimeType& type) {
    if (!type.isValid()) return false;
    if (isAudioOrVideo(type.name())) return true;
    for (const QString& ancestor : type.allAncestors()) {
        if (isAudioOrVideo(ancestor)) return true;
    }
    return false;
}

// Hands the gathered files back on the main queue, with the intake's log line.
void finish(std::vector<std::filesystem::path> files, Completion completion) {
    platform::postToMain([files = std::move(files), completion = std::move(completion)]() mutable {
        if (!files.empty()) {
            const auto count = static_cast<int64_t>(files.size());
            log("Приём в окно: " + std::to_string(count) + " " + pluralizeRU(count, "файл", "файла", "файлов"));
        }
        completion(std::move(files));
    });
}

std::vector<std::filesystem::path> localFiles(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

}  // namespace

// For formats {"text/plain", "audio/wav"} the loop returns "audio/wav"; for {"text/plain"} alone
// the fallback returns "text/plain".
QString droppedPayloadFormat(const QStringList& formats) {
    const QMimeDatabase database;
    for (const QString& format : formats) {
        if (isMedia(database.mimeTypeForName(format))) return format;
    }
    return formats.isEmpty() ? QString() : formats.first();
}

QString droppedPayloadFileName(const QString& format, InterfaceLanguage language) {
    QString name = language == InterfaceLanguage::english ? QStringLiteral("Recording") : QStringLiteral("Запись");
    const QString suffix = QMimeDatabase().mimeTypeForName(format).preferredSuffix();
    // A format with no known suffix leaves the name bare, as "Recording" or "Запись".
    if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
    return name;
}

void collectDroppedFiles(const QMimeData& data, InterfaceLanguage language, Completion completion,
                         platform::TaskPool& pool) {
    if (data.hasUrls()) {
        finish(localFiles(data.urls()), std::move(completion));
        return;
    }
    const QString format = droppedPayloadFormat(data.formats());
    // The drag's data lives only as long as the drop event: take the bytes now.
    const QByteArray bytes = format.isEmpty() ? QByteArray() : data.data(format);
    if (bytes.isEmpty()) {
        finish({}, std::move(completion));
        return;
    }
    const std::string fileName = droppedPayloadFileName(format, language).toStdString();
    // The task holds its own byte array and name, so the worker reads nothing from the drag once
    // this call returns.
    pool.post([bytes, fileName, completion = std::move(completion)](std::stop_token) mutable {
        std::vector<std::filesystem::path> files;
        try {
            files.push_back(writeDroppedCopy(std::string_view(bytes.constData(), bytes.size()), fileName));
        } catch (...) {
            log("Приём: копию сделать не удалось — " + droppedCopyFailure(std::current_exception()));
        }
        finish(std::move(files), std::move(completion));
    });
}

}  // namespace lorvane

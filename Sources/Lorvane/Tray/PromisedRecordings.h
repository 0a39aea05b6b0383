#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <filesystem>
#include <vector>

class QMimeData;

namespace lorvane {

// A recording dragged as data rather than as a file (an attachment offered by
// a mail or chat program): its type, the file suffix that type prefers and
// its bytes, taken while the drop event lasts.
struct PromisedRecording {
    QString mimeType;
    QString suffix;
    QByteArray bytes;
};

// The drag's formats that carry a recording, in the drag's order: an audio or
// video type (or one descending from one), or a type whose preferred suffix
// is one of readableByFFmpeg; a format the type database does not know counts
// when its own lower-cased name is one of them. Without `withBytes` the bytes
// are left empty (while the drag only hovers).
std::vector<PromisedRecording> promisedRecordings(const QMimeData& data, bool withBytes);

// Writes each recording into `folder` as "<base>.<suffix>" (0600), " (2)",
// " (3)" … added when names repeat, and answers the files written, in order.
// A recording that cannot be written is logged ("Приём: обещанный файл не
// доехал — " and the reason) and left out. Runs on a pool worker.
std::vector<std::filesystem::path> writePromisedRecordings(const std::vector<PromisedRecording>& recordings,
                                                           const std::filesystem::path& folder,
                                                           const std::string& base);

// Logs one recording that did not arrive: "Приём: обещанный файл не доехал — "
// and the reason (a system error's own message, else the error's description).
void logPromisedRecordingLost(const std::exception& error);

}  // namespace lorvane

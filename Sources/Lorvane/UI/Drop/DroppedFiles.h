#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

class QMimeData;

namespace platform {
class TaskPool;
}

namespace lorvane {

// The files of one drop on the main window.
//
// A drag that carries URLs gives its local file URLs, in their order; other
// URLs are left out without a word, and folders or files that are no
// recordings are taken as they are. A drag without URLs gives one payload: the
// bytes of its first audio or video format (else of its first format), which
// are taken from the drag now, while it still exists, and written on the task
// pool into a folder of their own (writeDroppedCopy) as "Запись" / "Recording"
// with the format's usual suffix. A payload without bytes gives nothing.
//
// collect() returns at once. The completion runs exactly once, on the main
// queue, with the files gathered (possibly none); before it, a non-empty list
// is logged as "Приём в окно: N файл(а/ов)".
void collectDroppedFiles(const QMimeData& data, InterfaceLanguage language,
                         std::function<void(std::vector<std::filesystem::path>)> completion, platform::TaskPool& pool);

// The format a payload is kept as: the first of `formats` whose MIME type is
// audio or video (or derives from one), else the first; empty for none.
QString droppedPayloadFormat(const QStringList& formats);

// The name of a payload's copy: "Запись" / "Recording", then "." and the
// format's preferred suffix when it has one.
QString droppedPayloadFileName(const QString& format, InterfaceLanguage language);

}  // namespace lorvane

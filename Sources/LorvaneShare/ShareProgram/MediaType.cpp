/*
 * Treats a valid MIME type as audio or video when its own name or any ancestor's name starts with
 * "audio/" or "video/".
 */
#include "LorvaneShare/ShareProgram/MediaType.h"

#include <QMimeType>
#include <algorithm>

namespace lorvane::share {

bool isAudioOrVideoType(const QMimeType& type) {
    const auto media = [](const QString& name) {
        return name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"));
    };
    if (!type.isValid()) return false;
    if (media(type.name())) return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(), media);
}

}  // namespace lorvane::share

#pragma once

class QMimeType;

namespace lorvane::share {

// Whether the type, or one of its ancestors, is an audio or video type.
bool isAudioOrVideoType(const QMimeType& type);

}  // namespace lorvane::share

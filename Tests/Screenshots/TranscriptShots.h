#pragma once

#include <QDir>

namespace lorvane {

class Localizer;

// The transcript screen in a real 784 × 660 window: the summary of every
// kind of block, a flat summary, no summary (ready, not connected, being
// built), the readable text and the transcript's own paragraphs, and the
// verbatim text of 5,000 paragraphs at the top and scrolled to one, in the
// localizer's language. Saved as "transcript-<case>-<language>.png", with
// sampled checks of the colours; false when a check failed.
bool saveTranscriptScreens(const QDir& folder, Localizer& localizer, const QString& languageCode);

}  // namespace lorvane

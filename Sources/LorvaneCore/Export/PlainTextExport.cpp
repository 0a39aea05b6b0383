/*
 * Writes each segment as one paragraph followed by an empty line, then joins them through
 * finishedTextDocument; the header, summary and readable text are never used.
 */
#include "LorvaneCore/Export/PlainTextExport.h"

#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/TextDocument.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Transcript/Transcript.h"

namespace lorvane::TranscriptExporter {

std::string plainText(const Transcript& transcript, const ExportOptions& options) {
    std::vector<std::string> lines;
    std::optional<std::string> previousSpeaker;
    for (const TranscriptSegment& segment : transcript.segments()) {
        std::string line;
        if (options.includeTimecodes) line = "[" + formatTimecode(segment.startSeconds()) + "] ";
        // The name follows the time code, as in "[time] name: text". Unattributed segments keep
        // the last speaker, so that speaker's next segment gets no repeated name.
        if (options.includeSpeakers && segment.speakerId && segment.speakerId != previousSpeaker) {
            line += transcript.displayName(*segment.speakerId) + ": ";
            previousSpeaker = segment.speakerId;
        }
        line += segment.displayText();
        lines.push_back(std::move(line));
        lines.push_back("");
    }
    return finishedTextDocument(lines);
}

}  // namespace lorvane::TranscriptExporter

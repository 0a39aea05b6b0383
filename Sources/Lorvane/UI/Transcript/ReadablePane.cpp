/*
 * Turns a record's transcript into rows for a TimedRowList and sets the list inside a
 * RowListScrollArea. When the transcript has a readable version, each of its paragraphs becomes a
 * row with an empty time gutter. Otherwise each segment becomes a row with its formatted start
 * time, its speaker's display name when it has one, and its polished text, falling back to its
 * plain text.
 */
#include "Lorvane/UI/Transcript/ReadablePane.h"

#include "Lorvane/UI/Transcript/ReadableParagraphs.h"
#include "Lorvane/UI/Transcript/TimedRowList.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Shared/Timecode.h"

namespace lorvane {

namespace {

std::vector<TimedRowList::Row> readableRows(const Transcript& transcript) {
    std::vector<TimedRowList::Row> rows;
    // When a readable version is present, the segments are never read, so every row has an empty
    // gutter.
    if (const auto& readable = transcript.readable()) {
        for (const std::string& paragraph : paragraphs(readable->text))
            rows.push_back({QString(), QString::fromStdString(paragraph)});
        return rows;
    }
    const std::vector<TranscriptSegment> segments = transcript.segments();
    rows.reserve(segments.size());
    for (const TranscriptSegment& segment : segments) {
        std::string text;
        // For example, a speaker shown as "Anna" with the text "Hello" gives "Anna. Hello". A
        // segment without a speaker id shows its text alone.
        if (segment.speakerId) text = transcript.displayName(*segment.speakerId) + ". ";
        text += segment.polishedText ? *segment.polishedText : segment.text();
        rows.push_back({QString::fromStdString(formatTimecode(segment.startSeconds())), QString::fromStdString(text)});
    }
    return rows;
}

// The gutter is 46 px and right-aligned, with 22 px between it and a 680 px text column. The line
// spacing of 11.55 equals 0.7 × the 16.5 text size.
TimedRowList::Style readableStyle() {
    return {
        .columnWidth = 680,
        .margin = 40,
        .headerGap = 0,
        .rowSpacing = 22,
        .gutterWidth = 46,
        .gutterGap = 22,
        .gutterAlignment = Qt::AlignRight,
        .gutterFont = LP::font(12, LP::Weight::regular, LP::Design::monospaced),
        .gutterColour = LP::C::inkGhost,
        .textFont = LP::serifFont(16.5),
        .textColour = LP::C::inkProse,
        .lineSpacing = 11.55,
    };
}

}  // namespace

ReadablePane::ReadablePane(const TranscriptRecord& record, QWidget* parent)
    : RowListScrollArea(new TimedRowList(readableStyle(), readableRows(record.transcript)), parent) {}

}  // namespace lorvane

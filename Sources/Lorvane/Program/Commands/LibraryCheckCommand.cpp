/*
 * Prints one line of facts per library record and flags records whose stored spans point outside
 * their word array. Records come from allRecordsOrReport, given the prefix for a failed read; when
 * it returns none, nothing more is printed here and the status is 1. The work runs through
 * runBlocking.
 */
#include "Lorvane/Program/Commands/LibraryCheckCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/LibraryRecords.h"
#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Text/TextJoining.h"

#include <string>
#include <vector>

namespace lorvane {

namespace {

// Origin comes first, then the counts every record has, then only the optional features the
// transcript carries, so absent ones add nothing to the line.
std::vector<std::string> facts(const TranscriptRecord& record) {
    const Transcript& transcript = record.transcript;
    std::string origin = title(record.origin);
    if (record.senderName) origin += ", от " + *record.senderName;
    std::vector<std::string> facts = {
        origin,
        std::to_string(transcript.words().size()) + " слов",
        std::to_string(transcript.paragraphs().size()) + " абзацев",
        "формат " + std::to_string(transcript.schemaVersion()),
    };
    if (transcript.readable()) facts.push_back("есть читаемая версия");
    if (transcript.hasSpeakers()) facts.push_back(std::to_string(transcript.speakerCount()) + " говорящих");
    if (transcript.hasPolishedText())
        facts.push_back(std::to_string(transcript.polished().size()) + " причёсанных кусков");
    if (!transcript.glossary().empty())
        facts.push_back(std::to_string(transcript.glossary().size()) + " подстановок словаря");
    return facts;
}

// Counts every span across paragraphs, speakers, polished pieces and glossary substitutions whose
// word range fails isValid for this transcript's word count. One generic lambda serves all four
// span types. A record whose two paragraphs and one substitution fail the check gives 3.
size_t spansOutsideTheWords(const Transcript& transcript) {
    const auto wordCount = static_cast<int64_t>(transcript.words().size());
    size_t count = 0;
    const auto tally = [&](const auto& spans) {
        for (const auto& span : spans)
            if (!span.wordRange.isValid(wordCount)) ++count;
    };
    tally(transcript.paragraphs());
    tally(transcript.speakers());
    tally(transcript.polished());
    tally(transcript.glossary());
    return count;
}

}  // namespace

int runLibraryCheck() { return runBlocking<int>(performLibraryCheck); }

int performLibraryCheck() {
    const std::optional<std::vector<TranscriptRecord>> loaded = allRecordsOrReport("Библиотека недоступна: ");
    if (!loaded) return 1;
    const std::vector<TranscriptRecord>& records = *loaded;
    if (records.empty()) {
        writeLine(stdout, "Библиотека пуста.");
        return 0;
    }
    writeLine(stdout, "Записей: " + std::to_string(records.size()));
    writeLine(stdout, "");
    for (const TranscriptRecord& record : records) {
        writeLine(stdout, "  " + record.transcript.sourceFileName() + " — " + joinedText(facts(record), ", "));
        // The warning line appears only for a nonzero count and is indented under its record.
        if (const size_t outside = spansOutsideTheWords(record.transcript); outside > 0)
            writeLine(stdout, "    ⚠️  " + std::to_string(outside) + " диапазонов вне массива слов");
    }
    return 0;
}

}  // namespace lorvane

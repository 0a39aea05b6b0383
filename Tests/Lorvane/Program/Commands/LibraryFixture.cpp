/*
 * Writes a four-record test library through a TranscriptStore over the library folder of the
 * test's HOME, and gives that folder's path and a way to put a plain file in its place. Each
 * record is a fixture transcript copied by renamed under a new name, with a date some whole hours
 * after one fixed instant and its own summaries. The records go into the fixture in the order they
 * are saved, so a test can index them by that order.
 */
#include "LibraryFixture.h"

#include "Export/ExportFixtures.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "Support/TestEnvironment.h"
#include "Transcript/TranscriptFixtures.h"

namespace lorvane::testing {

namespace {

// Date given to the readable version; it is the same instant renamed counts its hours from.
const platform::Date oldest = platform::dateFromUnixSeconds(1'740'000'000);

// The same transcript under another name and date, with the given summaries.
Transcript renamed(const Transcript& base, const std::string& name, int hoursLater,
                   std::optional<TranscriptSummary> summary, std::optional<StructuredSummary> structured,
                   std::optional<ReadableVersion> readable = std::nullopt, std::vector<ParagraphSpan> paragraphs = {}) {
    // The date is the fixed instant plus hoursLater hours, e.g. 3 gives 10 800 s later. An empty
    // paragraphs vector keeps the base transcript's paragraphs, so only the meeting record
    // replaces them.
    return Transcript(
        name, base.durationSeconds(), base.language(), platform::dateFromUnixSeconds(1'740'000'000 + 3600 * hoursLater),
        0, 0, base.words(), base.speakers(), paragraphs.empty() ? base.paragraphs() : paragraphs, base.polished(),
        base.glossary(), base.speakerNames(), std::move(summary), std::move(structured), std::move(readable));
}

}  // namespace

LibraryFixture LibraryFixture::write() {
    TranscriptStore store(libraryFolder());
    const Transcript meeting = twoSpeakerTranscript();
    std::vector<ParagraphSpan> paragraphs = meeting.paragraphs();
    const auto wordCount = static_cast<int64_t>(meeting.words().size());
    // For a transcript of N words the added span is WordRange(N - 1, N), worked out from the word
    // count rather than written as a number.
    paragraphs.push_back(ParagraphSpan{WordRange(wordCount - 1, wordCount)});
    const ReadableVersion readable{"Привет, коллеги! Начнём с бюджета. Да, давайте Kubernetes.", "model", 1, oldest, 0};

    const Transcript weekly = transcriptOfParagraphs({{std::nullopt, "Неделя прошла спокойно"}});
    const Transcript voice = transcriptOfParagraphs({{std::nullopt, "Голосовое сообщение из чата"}});
    const Transcript empty = transcriptOfParagraphs({{std::nullopt, "Почти ничего не сказано"}});

    LibraryFixture fixture;
    // Hours 3, 2, 1 and 0 are given in saving order, so the first record saved carries the latest
    // date.
    fixture.records.push_back(store.save(
        renamed(weekly, "Итоги недели.m4a", 3, TranscriptSummary{"Спокойная неделя", {"итог"}, {}, {}}, std::nullopt),
        std::nullopt, RecordOrigin::local));
    fixture.records.push_back(store.save(renamed(empty, "Пустой конспект.m4a", 2, std::nullopt, StructuredSummary{}),
                                         std::nullopt, RecordOrigin::link));
    fixture.records.push_back(store.save(renamed(voice, "IMG-file_0042.ogg", 1, std::nullopt, std::nullopt),
                                         std::nullopt, RecordOrigin::telegram, "Мария"));
    // Only this record is saved with a source file path; the other three pass none.
    fixture.records.push_back(
        store.save(renamed(meeting, "Планёрка бюджета.m4a", 0, std::nullopt, richSummary(), readable, paragraphs),
                   std::filesystem::path("/records/Планёрка бюджета.m4a"), RecordOrigin::local));
    return fixture;
}

std::filesystem::path libraryFolder() { return applicationSupportDirectory() / "Transcripts"; }

void blockLibraryFolder() {
    // The folder is removed first so the path is free, and the file can then be written where the
    // folder was.
    std::filesystem::remove_all(libraryFolder());
    writeFile(libraryFolder(), "not a folder");
}

}  // namespace lorvane::testing

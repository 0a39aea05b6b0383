/*
 * Tests TranscriptStore, which keeps each transcript record as one JSON file named by its UUID in
 * a library folder. save writes a new record, creating the folder 0700 and the file 0600, and logs
 * it. update rewrites the whole file or, when encoding fails, leaves the old bytes and no extra
 * file. record and deleteRecord reach one file by id. all and search list the folder, skip files
 * they cannot read with a log line, and sort newest first. Other tests write files by hand to
 * stand for damaged, oversized, piped, out-of-range and leftover temporary files or a blocked
 * folder; they also run a writer against concurrent listings and check where the shared store
 * lives.
 */
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonStyle.h"
#include "Support/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::fileMode;
using lorvane::testing::readFile;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// A transcript whose words are the text's space-separated pieces, half a second each.
Transcript storedTranscript(const std::string& sourceFileName, int64_t createdAtSeconds, const std::string& text) {
    // Each space-separated piece becomes a word at the next half second, lasting 0.4 with
    // confidence 0.9. For example, "Привет всем" gives words at 0–0.4 and 0.5–0.9 and a duration
    // of 1.0.
    std::vector<TranscriptWord> words;
    std::istringstream pieces(text);
    double start = 0;
    // `start` moves on after each push, so after the loop it equals half the word count and serves
    // as the transcript's duration; empty text gives no words and a duration of 0.
    for (std::string piece; pieces >> piece; start += 0.5) words.push_back({piece, start, start + 0.4, 0.9f});
    return Transcript(sourceFileName, start, TranscriptionLanguage::automatic,
                      platform::dateFromUnixSeconds(createdAtSeconds), 1, 1, std::move(words));
}

fs::path libraryFolder() { return platform::folders::home() / "library" / "Transcripts"; }

std::vector<std::string> titles(const std::vector<TranscriptRecord>& records) {
    std::vector<std::string> result;
    for (const TranscriptRecord& record : records) result.push_back(record.title());
    return result;
}

// Sorted because directory_iterator's order is unspecified.
std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(libraryFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A record file written by hand, as another version or a damaged disk might leave it.
void writeRecordFile(const std::string& name, const std::string& title, int64_t createdAtSeconds,
                     const std::optional<std::string>& origin) {
    // Built from a valid record and then edited, so that only the origin member can be unusual:
    // set to any string, or removed.
    TranscriptRecord record(platform::UUID::random(), storedTranscript(title, createdAtSeconds, "слово"), std::nullopt,
                            RecordOrigin::local);
    nlohmann::json json = record.toJSON();
    if (origin)
        json["origin"] = *origin;
    else
        json.erase("origin");
    // The file name is free and is not tied to the record's id.
    writeFile(libraryFolder() / name, json.dump());
}

}  // namespace

// Unix seconds 1740821400 are written as an ISO-8601 UTC timestamp ending in Z.
TEST(TranscriptStore, SaveWritesAPrivateSortedRecordFileAndLogsIt) {
    TranscriptStore store(libraryFolder());
    LogCapture capture;
    const TranscriptRecord saved =
        store.save(storedTranscript("team-meeting.m4a", 1740821400, "Привет всем"),
                   fs::path("/home/u/Записи/team-meeting.m4a"), RecordOrigin::telegram, "Анна");
    const fs::path file = libraryFolder() / (saved.id.string() + ".json");
    EXPECT_EQ(fileMode(libraryFolder()), 0700u);
    EXPECT_EQ(fileMode(file), 0600u);
    const std::string text = readFile(file);
    size_t previous = 0;
    // Each member must appear after the one before it, so this pins the member order as well as
    // presence. The "\n  " prefix pins two-space indentation at the top level.
    for (const char* key : {"\n  \"id\": ", "\n  \"origin\": \"telegram\"", "\n  \"senderName\": \"Анна\"",
                            "\n  \"sourceURLPath\": \"/home/u/Записи/team-meeting.m4a\"", "\n  \"transcript\": "}) {
        const size_t position = text.find(key);
        ASSERT_NE(position, std::string::npos) << key;
        EXPECT_GT(position, previous) << key;
        previous = position;
    }
    EXPECT_NE(text.find("\"id\": \"" + saved.id.string() + "\""), std::string::npos);
    EXPECT_NE(text.find("\"createdAt\": \"2025-03-01T09:30:00Z\""), std::string::npos);

    // Optional members that were not given are left out of the file, not written as null.
    const TranscriptRecord plain =
        store.save(storedTranscript("memo.ogg", 1740821400, "раз"), std::nullopt, RecordOrigin::local);
    const std::string plainText = readFile(libraryFolder() / (plain.id.string() + ".json"));
    EXPECT_EQ(plainText.find("senderName"), std::string::npos);
    EXPECT_EQ(plainText.find("sourceURLPath"), std::string::npos);
    // One log line per save, naming the title, the origin, and the sender when one is given.
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Библиотека: сохранён транскрипт team-meeting.m4a — Из Telegram, от Анна",
                                        "Библиотека: сохранён транскрипт memo.ogg — С компьютера"}));

    const auto readBack = store.record(saved.id);
    ASSERT_TRUE(readBack.has_value());
    EXPECT_EQ(readBack->toJSON(), saved.toJSON());
}

// A folder that already exists keeps its 0755; only a folder the store creates gets 0700.
TEST(TranscriptStore, AnExistingFolderKeepsItsMode) {
    fs::create_directories(libraryFolder());
    fs::permissions(libraryFolder(), fs::perms(0755));
    TranscriptStore store(libraryFolder());
    store.save(storedTranscript("a.m4a", 0, "a"), std::nullopt, RecordOrigin::link);
    EXPECT_EQ(fileMode(libraryFolder()), 0755u);
}

// The first update replaces every byte of the file. The second cannot be encoded because JSON has
// no NaN, so update throws, the file keeps the earlier bytes, and the folder holds only the
// record's own file.
TEST(TranscriptStore, UpdateReplacesTheFileWholeAndAFailedOneKeepsTheOldBytes) {
    TranscriptStore store(libraryFolder());
    TranscriptRecord record =
        store.save(storedTranscript("a.m4a", 100, "старый текст"), std::nullopt, RecordOrigin::local);
    const fs::path file = libraryFolder() / (record.id.string() + ".json");

    record.origin = RecordOrigin::link;
    record.senderName = "Борис";
    record.transcript = storedTranscript("a.m4a", 100, "новый");
    store.update(record);
    const std::string updated = readFile(file);
    EXPECT_EQ(store.record(record.id)->toJSON(), record.toJSON());
    EXPECT_EQ(updated.find("старый"), std::string::npos);

    record.transcript = storedTranscript("a.m4a", 100, "x");
    std::vector<TranscriptWord> words = record.transcript.words();
    words[0].endSeconds = std::numeric_limits<double>::quiet_NaN();
    record.transcript =
        Transcript("a.m4a", 1, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(100), 1, 1, words);
    EXPECT_THROW(store.update(record), platform::json::EncodingError);
    EXPECT_EQ(readFile(file), updated);
    EXPECT_EQ(folderNames(), std::vector<std::string>{file.filename().string()});
}

// a.json is truncated and unknown.json has an unknown origin, so both are skipped with a log line.
// b.JSON, notes.txt and the .tmp leftover are passed over without a log line; b.JSON and the
// leftover carry 500, newer than everything else, so their absence from the top shows they were
// never read. A missing origin is read as local. Records with equal times keep the directory's
// order, which the loop below reads the same way the store does.
TEST(TranscriptStore, ListingSkipsUnreadableFilesAndSortsNewestFirstKeepingListingOrderForTies) {
    fs::create_directories(libraryFolder());
    writeFile(libraryFolder() / "a.json", "{\"id\": ");
    writeRecordFile("b.JSON", "upper-case extension", 500, "local");
    writeFile(libraryFolder() / "notes.txt", "notes");
    writeRecordFile(".x.json.1F2E3D4C.tmp", "leftover", 500, "local");
    writeRecordFile("unknown.json", "unknown origin", 500, "fax");
    writeRecordFile("old.json", "old", 100, "telegram");
    writeRecordFile("tie-1.json", "tie-1", 300, std::nullopt);
    writeRecordFile("tie-2.json", "tie-2", 300, "link");
    writeRecordFile("tie-3.json", "tie-3", 300, "local");
    writeRecordFile("new.json", "new", 400, "local");

    std::vector<std::string> tiesInListingOrder;
    for (const fs::directory_entry& entry : fs::directory_iterator(libraryFolder())) {
        const std::string name = entry.path().stem().string();
        if (name.rfind("tie-", 0) == 0) tiesInListingOrder.push_back(name);
    }

    LogCapture capture;
    TranscriptStore store(libraryFolder());
    const auto records = store.all();
    std::vector<std::string> expected{"new"};
    expected.insert(expected.end(), tiesInListingOrder.begin(), tiesInListingOrder.end());
    expected.push_back("old");
    EXPECT_EQ(titles(records), expected);
    for (const TranscriptRecord& record : records) {
        if (record.title() == "tie-1") {
            EXPECT_EQ(record.origin, RecordOrigin::local);
        }
    }

    auto messages = capture.messages();
    std::sort(messages.begin(), messages.end());
    ASSERT_EQ(messages.size(), 2u);
    // The two messages are compared by prefix only, because the reason after the dash comes from
    // the decoder.
    EXPECT_EQ(messages[0].rfind("Библиотека: пропускаю a.json — ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("Библиотека: пропускаю unknown.json — ", 0), 0u) << messages[1];
    // Log lines name only the file, never the library folder's path.
    for (const std::string& message : messages)
        EXPECT_EQ(message.find(libraryFolder().string()), std::string::npos) << message;
}

// The oversized file is skipped with the file-too-large error, and the pipe is skipped without the
// listing waiting on it. A record whose transcript time is outside the supported range is skipped
// with a range message. All three stay on disk untouched, and search skips them the same way.
TEST(TranscriptStore, OversizedPipedAndOutOfRangeFilesAreSkippedUnreadAndLeftInPlace) {
    fs::create_directories(libraryFolder());
    writeRecordFile("kept.json", "kept", 100, "local");
    // Sparse: its size says more than any real transcript, its content is never read.
    const fs::path huge = libraryFolder() / "huge.json";
    writeFile(huge, "");
    // resize_file lengthens the file without writing data, so it is sparse and cheap however large
    // maximumRecordFileSize is.
    fs::resize_file(huge, TranscriptStore::maximumRecordFileSize + 1);
    ASSERT_EQ(::mkfifo((libraryFolder() / "pipe.json").c_str(), 0600), 0);
    nlohmann::json farFuture =
        TranscriptRecord(platform::UUID::random(), storedTranscript("t", 1, "слово"), std::nullopt, RecordOrigin::local)
            .toJSON();
    farFuture["transcript"]["createdAt"] = "9999-12-31T23:59:59Z";
    writeFile(libraryFolder() / "far-future.json", farFuture.dump());

    LogCapture capture;
    TranscriptStore store(libraryFolder());
    EXPECT_EQ(titles(store.all()), std::vector<std::string>{"kept"});
    auto messages = capture.messages();
    std::sort(messages.begin(), messages.end());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              "Библиотека: пропускаю far-future.json — transcript.createdAt: date out of the supported range");
    EXPECT_EQ(
        messages[1],
        "Библиотека: пропускаю huge.json — The operation couldn’t be completed. (POSIX error 27 - File too large)");
    EXPECT_EQ(messages[2].rfind("Библиотека: пропускаю pipe.json — ", 0), 0u) << messages[2];
    EXPECT_EQ(fs::file_size(huge), TranscriptStore::maximumRecordFileSize + 1) << "left in place";
    EXPECT_TRUE(fs::is_fifo(libraryFolder() / "pipe.json"));
    EXPECT_EQ(titles(store.search("слово")), std::vector<std::string>{"kept"}) << "a search skips them the same way";
}

// Unlike a listing, which logs and skips, reading this one record fails with EFBIG.
TEST(TranscriptStore, ReadingOneOversizedRecordFailsWithoutReadingIt) {
    TranscriptStore store(libraryFolder());
    const TranscriptRecord record =
        store.save(storedTranscript("a.m4a", 100, "слово"), std::nullopt, RecordOrigin::local);
    fs::resize_file(libraryFolder() / (record.id.string() + ".json"), TranscriptStore::maximumRecordFileSize + 1);
    try {
        store.record(record.id);
        ADD_FAILURE() << "an oversized record was read";
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
}

// A stale temporary is a dot, a record's file name, a dot, eight hex digits and ".tmp", older than
// an hour. The listing leaves it; save removes it; a fresh one and an old sibling of a non-record
// file both stay.
TEST(TranscriptStore, SavingRemovesStaleTemporarySiblingsOfRecordsOnly) {
    fs::create_directories(libraryFolder());
    const std::string stale = ".0F8B7C2E-9A41-4C3B-8D2E-1B7E6A5F4C3D.json.A1B2C3D4.tmp";
    const std::string fresh = ".0F8B7C2E-9A41-4C3B-8D2E-1B7E6A5F4C3D.json.00FF00FF.tmp";
    const std::string foreign = ".notes.txt.A1B2C3D4.tmp";
    for (const std::string& name : {stale, fresh, foreign}) writeFile(libraryFolder() / name, "{\"partial\": ");
    // Two hours puts the file past the one-hour age the checks below rely on, while `fresh` keeps
    // its current time.
    lorvane::testing::backdate(libraryFolder() / stale, std::chrono::hours(2));
    lorvane::testing::backdate(libraryFolder() / foreign, std::chrono::hours(2));

    TranscriptStore store(libraryFolder());
    store.all();
    EXPECT_TRUE(fs::exists(libraryFolder() / stale)) << "a listing removes nothing";
    store.save(storedTranscript("a.m4a", 100, "слово"), std::nullopt, RecordOrigin::local);
    EXPECT_FALSE(fs::exists(libraryFolder() / stale));
    EXPECT_TRUE(fs::exists(libraryFolder() / fresh)) << "younger than an hour";
    EXPECT_TRUE(fs::exists(libraryFolder() / foreign)) << "not a record's sibling";
}

// An empty store lists and finds nothing. Matches may come from the file name or the text; the
// query is trimmed and compared without regard to case, including Cyrillic, and without regard to
// composed or decomposed letters. Results keep the newest-first order: team-meeting at 400 before
// other at 300.
TEST(TranscriptStore, SearchMatchesFileNameOrTextIgnoringCaseAndForm) {
    TranscriptStore store(libraryFolder());
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(store.search("что-нибудь").empty());

    store.save(storedTranscript("team-meeting.m4a", 400, "привет"), std::nullopt, RecordOrigin::local);
    store.save(storedTranscript("other.m4a", 300, "Three meetings today"), std::nullopt, RecordOrigin::local);
    store.save(storedTranscript("memo.m4a", 200, "nothing here"), std::nullopt, RecordOrigin::local);
    // "ёлка" with the diaeresis as a combining mark (form D).
    store.save(storedTranscript("tree.m4a", 100, "Зелёная е\xCC\x88лка"), std::nullopt, RecordOrigin::local);

    EXPECT_EQ(titles(store.search("  Meeting \n")), (std::vector<std::string>{"team-meeting.m4a", "other.m4a"}));
    // A query that is blank after trimming returns everything, in the same order as all().
    EXPECT_EQ(titles(store.search(" \n\t")), titles(store.all()));
    EXPECT_EQ(titles(store.search("ЁЛКА")), std::vector<std::string>{"tree.m4a"});
    EXPECT_EQ(titles(store.search("ЗЕЛЁНАЯ")), std::vector<std::string>{"tree.m4a"});
    // The whole query must appear as one piece: "other.m4a" has both words, but not next to each
    // other, so nothing matches.
    EXPECT_TRUE(store.search("meeting today").empty());
}

// A missing record reads as nullopt, but deleting it throws ENOENT. A file that is not JSON, or
// that has an unknown origin, throws DecodingError when read by id instead of being skipped as in
// a listing.
TEST(TranscriptStore, RecordAndDeleteTellMissingFromCorruptFiles) {
    TranscriptStore store(libraryFolder());
    const platform::UUID absent = platform::UUID::random();
    EXPECT_EQ(store.record(absent), std::nullopt);
    try {
        store.deleteRecord(absent);
        ADD_FAILURE() << "deleting a missing record succeeded";
    } catch (const platform::PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }

    const platform::UUID corrupt = platform::UUID::random();
    writeFile(libraryFolder() / (corrupt.string() + ".json"), "not json");
    EXPECT_THROW(store.record(corrupt), platform::DecodingError);
    const platform::UUID foreignOrigin = platform::UUID::random();
    writeRecordFile(foreignOrigin.string() + ".json", "x", 0, "email");
    EXPECT_THROW(store.record(foreignOrigin), platform::DecodingError);

    // The identifier inside may be written in lower case.
    const TranscriptRecord saved = store.save(storedTranscript("a.m4a", 0, "a"), std::nullopt, RecordOrigin::local);
    const fs::path file = libraryFolder() / (saved.id.string() + ".json");
    std::string text = readFile(file);
    std::string lower = saved.id.string();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Replaces the first occurrence of the id's string form in the file text with its lower-case
    // spelling; the file name keeps the original form.
    text.replace(text.find(saved.id.string()), lower.size(), lower);
    writeFile(file, text);
    EXPECT_EQ(store.record(saved.id)->id, saved.id);

    store.deleteRecord(saved.id);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store.record(saved.id), std::nullopt);
}

// A regular file sits where the folder belongs. Every operation, the read-only ones included,
// fails as directoryUnavailable with the not-a-directory reason, and the file is neither replaced
// nor changed.
TEST(TranscriptStore, ABlockedFolderFailsEveryOperationAndChangesNothing) {
    writeFile(libraryFolder(), "a file where the folder belongs");
    TranscriptStore store(libraryFolder());
    const TranscriptRecord record(platform::UUID::random(), storedTranscript("a.m4a", 0, "a"), std::nullopt,
                                  RecordOrigin::local);
    const std::vector<std::function<void()>> operations = {
        [&] { store.save(record.transcript, std::nullopt, RecordOrigin::local); },
        [&] { store.update(record); },
        [&] { store.record(record.id); },
        [&] { store.all(); },
        [&] { store.deleteRecord(record.id); },
        [&] { store.search("a"); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        try {
            operations[i]();
            ADD_FAILURE() << "operation " << i << " succeeded";
        } catch (const TranscriptStoreError& error) {
            EXPECT_EQ(error.kind(), TranscriptStoreError::Kind::directoryUnavailable);
            EXPECT_EQ(std::string(error.what()), "Каталог с транскриптами недоступен: Not a directory");
        }
    }
    EXPECT_EQ(readFile(libraryFolder()), "a file where the folder belongs");
}

// The writer saves and then updates 20 records of 2000 words each, while this thread keeps
// listing. Every listed record must hold all 2000 words and no skip may be logged, so a listing
// never sees a partly written file. The `listings == 0` test makes sure at least one listing runs
// even if the writer finishes first.
TEST(TranscriptStore, ConcurrentSavesUpdatesAndListingsNeverSeeAHalfWrittenRecord) {
    TranscriptStore store(libraryFolder());
    std::string longText;
    for (int i = 0; i < 2000; ++i) longText += "слово" + std::to_string(i) + " ";
    LogCapture capture;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            TranscriptRecord record =
                store.save(storedTranscript("w.m4a", i, longText), std::nullopt, RecordOrigin::local);
            record.senderName = "после обновления";
            store.update(record);
        }
        done = true;
    });
    size_t listings = 0;
    while (!done || listings == 0) {
        const auto records = store.all();
        for (const TranscriptRecord& record : records) ASSERT_EQ(record.transcript.words().size(), 2000u);
        ++listings;
    }
    writer.join();
    EXPECT_EQ(store.all().size(), 20u);
    for (const std::string& message : capture.messages())
        EXPECT_EQ(message.find("пропускаю"), std::string::npos) << message;
}

// umask is process-wide, so it is set and restored around the writes. The default mode gives 0600
// whatever the umask is, while an explicit 0666 under umask 022 becomes 0644.
TEST(TranscriptStore, AtomicWriteTakesTheTemporaryFilesMode) {
    fs::create_directories(libraryFolder());
    const mode_t previous = ::umask(022);
    TranscriptStore::writeAtomically("a", libraryFolder() / "private.json");
    TranscriptStore::writeAtomically("b", libraryFolder() / "export.txt", 0666);
    ::umask(previous);
    EXPECT_EQ(fileMode(libraryFolder() / "private.json"), 0600u);
    EXPECT_EQ(fileMode(libraryFolder() / "export.txt"), 0644u);
    EXPECT_EQ(readFile(libraryFolder() / "export.txt"), "b");
}

// shared() hands back one instance, whose records go to "Transcripts" under
// applicationSupportDirectory(), and that folder ends up 0700.
TEST(TranscriptStore, TheSharedStoreKeepsTheLibraryInTheApplicationDataFolder) {
    TranscriptStore& store = TranscriptStore::shared();
    EXPECT_EQ(&store, &TranscriptStore::shared());
    const TranscriptRecord saved =
        store.save(storedTranscript("shared.m4a", 1, "текст"), std::nullopt, RecordOrigin::local);
    EXPECT_TRUE(fs::is_regular_file(applicationSupportDirectory() / "Transcripts" / (saved.id.string() + ".json")));
    EXPECT_EQ(fileMode(applicationSupportDirectory()), 0700u);
}

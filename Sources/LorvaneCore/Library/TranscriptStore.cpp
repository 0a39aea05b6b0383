/*
 * Keeps the transcript library as one JSON file per record, each named after the record's
 * identifier. Every public operation takes the one mutex and then works through the *Locked
 * helpers, which assume it is held, so modify and search read and write without letting another
 * operation in. Every path is found through directory(), which makes the folder on each call, and
 * each write first sweeps stale temporary siblings and then replaces the file in one rename.
 * Listings parse every file, skip unreadable ones with a log line and sort the rest newest first.
 */
#include "LorvaneCore/Library/TranscriptStore.h"

#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonFolder.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// What a search compares: lower-cased, then in form C.
std::string searchForm(std::string_view text) { return normalizedNFC(lowercasedLocaleIndependent(text)); }

}  // namespace

// The sweep only considers temporaries whose target name ends in ".json", which is the form of
// every record file.
TranscriptStore::TranscriptStore(fs::path folder)
    : folder_(std::move(folder)), staleSiblings_([](std::string_view target) { return target.ends_with(".json"); }) {}

TranscriptStore& TranscriptStore::shared() {
    // Lives as long as the process.
    static TranscriptStore* store =
        new TranscriptStore(platform::folders::dataHome() / APP_SUPPORT_DIR_NAME / TRANSCRIPTS_DIR_NAME);
    return *store;
}

fs::path TranscriptStore::directory() const {
    // Runs on every call, so a folder removed while the program runs is made again (0700) by the
    // next operation.
    try {
        platform::createPrivateDirectories(folder_, 0700);
        return folder_;
    } catch (const fs::filesystem_error& error) {
        // The system's text only: the error's own message carries full paths.
        throw TranscriptStoreError::directoryUnavailable(error.code().message());
    }
}

// The file name is the identifier's string plus ".json"; going through directory() means even a
// read makes the folder first.
fs::path TranscriptStore::fileFor(const platform::UUID& id) const { return directory() / (id.string() + ".json"); }

void TranscriptStore::write(const TranscriptRecord& record) {
    // The target is computed first because fileFor makes the folder, so the sweep below works on a
    // folder that exists.
    const fs::path target = fileFor(record.id);
    staleSiblings_.beforeWriting(folder_);
    writeAtomically(platform::json::encodePretty(record.toJSON()), target);
}

TranscriptRecord TranscriptStore::save(const Transcript& transcript, const std::optional<fs::path>& sourceURL,
                                       RecordOrigin origin, const std::optional<std::string>& senderName) {
    std::lock_guard lock(mutex_);
    // Each save gets a fresh random identifier, so saving the same transcript twice gives two
    // separate records and files.
    TranscriptRecord record(platform::UUID::random(), transcript,
                            sourceURL ? std::optional<std::string>(sourceURL->string()) : std::nullopt, origin,
                            senderName);
    write(record);
    // Only the source file name and the origin's title go into the line; the source path and the
    // record's path are not logged.
    std::string line = "Библиотека: сохранён транскрипт " + transcript.sourceFileName() + " — " + title(origin);
    if (senderName) line += ", от " + *senderName;
    log(line);
    return record;
}

// Writes the whole record with no check of what is on disk, so a record missing from the folder is
// simply created.
void TranscriptStore::update(const TranscriptRecord& record) {
    std::lock_guard lock(mutex_);
    write(record);
}

std::optional<TranscriptRecord> TranscriptStore::record(const platform::UUID& id) {
    std::lock_guard lock(mutex_);
    return recordLocked(id);
}

std::optional<TranscriptRecord> TranscriptStore::modify(const platform::UUID& id,
                                                        const std::function<void(TranscriptRecord&)>& change) {
    std::lock_guard lock(mutex_);
    // Read, change and write all happen under the same lock, so no other store call can write this
    // record in between.
    auto record = recordLocked(id);
    if (!record) return std::nullopt;
    change(*record);
    write(*record);
    return record;
}

std::optional<TranscriptRecord> TranscriptStore::recordLocked(const platform::UUID& id) {
    const fs::path file = fileFor(id);
    struct stat status {};
    // Only ENOENT means "no record"; any other stat failure falls through to the read, which then
    // reports its own error.
    if (::stat(file.c_str(), &status) != 0 && errno == ENOENT) return std::nullopt;
    // Files above maximumRecordFileSize are refused by the read itself, so record(id) fails for
    // them instead of loading them.
    return TranscriptRecord::fromJSON(platform::parseJson(platform::readFileContents(file, maximumRecordFileSize)));
}

std::vector<TranscriptRecord> TranscriptStore::all() {
    std::lock_guard lock(mutex_);
    return allLocked();
}

std::vector<TranscriptRecord> TranscriptStore::allLocked() {
    const fs::path folder = directory();
    std::vector<TranscriptRecord> records;
    try {
        platform::readJsonFiles(
            folder,
            [&](std::string&& contents) {
                const nlohmann::json document = platform::parseJson(contents);
                // The text is not needed once parsed: the document and the record are enough.
                std::string().swap(contents);
                records.push_back(TranscriptRecord::fromJSON(document));
            },
            [](const std::string& fileName, const std::string& reason) {
                log("Библиотека: пропускаю " + fileName + " — " + reason);
            },
            maximumRecordFileSize);
    } catch (const fs::filesystem_error& error) {
        // A folder that cannot be listed becomes a PosixError with the same error number, matching
        // the other failures of the store.
        throw platform::posixError(error.code().value());
    }
    // Stable, so records with equal creation dates keep the order in which the folder listing
    // returned them.
    std::stable_sort(records.begin(), records.end(), [](const TranscriptRecord& a, const TranscriptRecord& b) {
        return a.createdAt() > b.createdAt();
    });
    return records;
}

void TranscriptStore::deleteRecord(const platform::UUID& id) {
    std::lock_guard lock(mutex_);
    // The unlink's own errno is thrown, so a missing file reports ENOENT; fileFor still makes the
    // folder first.
    if (::unlink(fileFor(id).c_str()) != 0) throw platform::currentPosixError();
}

std::vector<TranscriptRecord> TranscriptStore::search(const std::string& query) {
    std::lock_guard lock(mutex_);
    // The query is trimmed, lower-cased and put in form C, like the texts it is compared with; "
    // Встреча " becomes "встреча", and a blank query yields an empty needle.
    const std::string needle = searchForm(trimmedWhitespaceAndNewlines(query));
    std::vector<TranscriptRecord> records = allLocked();
    if (needle.empty()) return records;
    std::vector<TranscriptRecord> matches;
    for (TranscriptRecord& record : records) {
        // The file name is checked first; the plain text is only normalized and searched when the
        // name does not match.
        if (searchForm(record.transcript.sourceFileName()).find(needle) != std::string::npos ||
            searchForm(record.transcript.plainText()).find(needle) != std::string::npos)
            matches.push_back(std::move(record));
    }
    return matches;
}

// Static and outside the lock, and it does not sweep stale siblings; write() does the sweep before
// calling it.
void TranscriptStore::writeAtomically(std::string_view bytes, const fs::path& target, mode_t mode) {
    platform::writeFileAtomically(bytes, target, mode);
}

}  // namespace lorvane

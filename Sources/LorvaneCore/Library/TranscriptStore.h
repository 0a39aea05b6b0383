#pragma once

#include "LorvaneCore/Library/RecordOrigin.h"
#include "LorvaneCore/Library/TranscriptStoreError.h"
#include "Platform/Files/PrivateFiles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {
class UUID;
}

namespace lorvane {

class Transcript;
struct TranscriptRecord;

// The transcript library: one JSON file per record, named "<UPPER-CASE UUID>.json",
// in its folder (for the program, <application support>/Transcripts). The store is the only component that
// touches these files. Its operations run one at a time (callers wait), so no
// listing ever sees a half-applied save of this process; nothing is cached and
// no file lock guards against other processes.
//
// Every operation first makes sure the folder exists (0700); when it cannot,
// it throws TranscriptStoreError::directoryUnavailable. Other failures are the
// file system's (platform::PosixError), the decoder's (platform::DecodingError) or the
// encoder's (platform::json::EncodingError); a failed write leaves the old
// file as it was.
//
// A record file larger than maximumRecordFileSize is never read: listings skip
// it with their usual log line and leave it in place, and record(id) fails with
// EFBIG. Writing first removes the hidden temporary siblings that writers
// killed mid-write left in the folder over an hour ago.
class TranscriptStore {
public:
    // Far above any real transcript (a day of continuous speech is about 30 MB).
    static constexpr std::uintmax_t maximumRecordFileSize = 256u << 20;

    // A store over `folder`, which is made (0700, with its parents) when an
    // operation first needs it.
    explicit TranscriptStore(std::filesystem::path folder);
    TranscriptStore(const TranscriptStore&) = delete;
    TranscriptStore& operator=(const TranscriptStore&) = delete;

    // The process's one store over <application support>/Transcripts, made on
    // first use and never released.
    static TranscriptStore& shared();

    // Stores a new record under a fresh identifier and logs it.
    TranscriptRecord save(const Transcript& transcript, const std::optional<std::filesystem::path>& sourceURL,
                          RecordOrigin origin, const std::optional<std::string>& senderName = std::nullopt);
    // Replaces the record's file whole (creating it when missing).
    void update(const TranscriptRecord& record);
    // The record stored under this identifier; none when there is no such file,
    // an error when it does not read.
    std::optional<TranscriptRecord> record(const platform::UUID& id);
    // Every readable record, newest first (equal dates in listing order). A file
    // that does not read is skipped with a log line; only a folder that cannot
    // be listed fails.
    std::vector<TranscriptRecord> all();
    // Reads the record, applies `change` to it and writes it back, with no other
    // store operation in between (a job that waited minutes for a model thus
    // changes only its own part of a record edited meanwhile). None, and
    // nothing written, when there is no such record.
    std::optional<TranscriptRecord> modify(const platform::UUID& id,
                                           const std::function<void(TranscriptRecord&)>& change);
    // Removes the record's file; a missing file is an error (ENOENT).
    void deleteRecord(const platform::UUID& id);
    // The records whose source file name, else whose plain text, contains the
    // query (trimmed, compared lower-cased in form C), in all()'s order; a blank
    // query gives all().
    std::vector<TranscriptRecord> search(const std::string& query);

    // Writes `bytes` to `target` through a hidden sibling ("." + name + "." +
    // 8 upper-case hex + ".tmp") created with `mode` (O_CREAT|O_EXCL, so never
    // wider than asked), fsync'ed and renamed over the target in one step.
    // After a failed write, flush, close or rename the sibling is removed; when
    // it cannot be opened nothing is cleaned up. Throws platform::PosixError.
    // Static and lock-free: safe from any thread.
    static void writeAtomically(std::string_view bytes, const std::filesystem::path& target, mode_t mode = 0600);

private:
    std::filesystem::path directory() const;
    std::filesystem::path fileFor(const platform::UUID& id) const;
    void write(const TranscriptRecord& record);
    std::vector<TranscriptRecord> allLocked();
    std::optional<TranscriptRecord> recordLocked(const platform::UUID& id);

    const std::filesystem::path folder_;
    std::mutex mutex_;
    platform::StaleTemporarySiblingSweep staleSiblings_;
};

}  // namespace lorvane

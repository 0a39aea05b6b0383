/*
 * Filters dropped files against transcript records. It first builds, per source path string, the
 * newest transcript creation time in whole seconds. It then keeps each file whose modification
 * time is later than that time, or that has no record at all. Every other file is counted as
 * skipped.
 */
#include "Lorvane/Tray/LibrarySkip.h"

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <chrono>
#include <map>

namespace lorvane {

namespace {

using Seconds = std::chrono::sys_seconds;

Seconds modified(const std::filesystem::path& file) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    // Seconds::min() is never later than any transcript time, so a file with an unreadable time
    // and a matching record is skipped.
    if (error) return Seconds::min();
    return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
}

}  // namespace

LibrarySkip leaveOutTranscribed(const std::vector<std::filesystem::path>& files,
                                const std::vector<TranscriptRecord>& records) {
    std::map<std::string, Seconds> newest;
    for (const TranscriptRecord& record : records) {
        if (!record.sourceURLPath) continue;
        const Seconds created = std::chrono::floor<std::chrono::seconds>(record.createdAt());
        // Keeps the latest creation time when several records share a path.
        const auto [entry, added] = newest.emplace(*record.sourceURLPath, created);
        if (!added && created > entry->second) entry->second = created;
    }
    LibrarySkip result;
    for (const std::filesystem::path& file : files) {
        // Paths are compared as exact strings, with no normalisation.
        const auto entry = newest.find(file.string());
        // Equal times count as unchanged. A file written at 10:00:05.2 against a transcript
        // created at 10:00:05.7 floors to 10:00:05 on both sides and is skipped.
        if (entry == newest.end() || modified(file) > entry->second)
            result.kept.push_back(file);
        else
            ++result.skipped;
    }
    return result;
}

}  // namespace lorvane

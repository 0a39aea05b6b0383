#pragma once

#include <filesystem>
#include <vector>

namespace lorvane {

struct TranscriptRecord;

// Dropped files against the library: a file is kept unless the library has a
// transcript of its path and the file has not changed since the newest one
// (its modification time, in whole seconds, is not later than that
// transcript's creation time; an unreadable time counts as long ago).
struct LibrarySkip {
    std::vector<std::filesystem::path> kept;
    int skipped = 0;
};

LibrarySkip leaveOutTranscribed(const std::vector<std::filesystem::path>& files,
                                const std::vector<TranscriptRecord>& records);

}  // namespace lorvane

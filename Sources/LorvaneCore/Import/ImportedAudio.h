#pragma once

#include <filesystem>

namespace lorvane {

// A recording converted to a 16 kHz mono 16-bit WAV in the import folder.
struct ImportedAudio {
    std::filesystem::path url;
    double durationSeconds = 0;  // always > 0 after an import
    bool isTemporary = true;     // a copy that cleanUp() may delete

    // Deletes the WAV unless it is not a temporary copy, or
    // `deleteTemporaryCopies` is off (then the kept file is logged). Never
    // throws; a file already gone is no failure.
    void cleanUp(bool deleteTemporaryCopies) const;
    // The same with the "deleteTemporaryCopies" setting read at the call.
    void cleanUp() const;
};

}  // namespace lorvane

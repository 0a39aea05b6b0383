#pragma once

#include "LorvaneCore/Import/ImportedAudio.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace lorvane {

// Turns any recording ffmpeg reads into the recognizer's input: a temporary
// 16 kHz mono 16-bit PCM WAV in the import folder, with its duration. An
// instance looks for ffmpeg among the candidates it was given and remembers
// the first that runs; the sweep of the import folder reads its clock.
class MediaImport {
public:
    using Progress = std::function<void(double)>;
    using Clock = std::chrono::system_clock;

    explicit MediaImport(std::vector<std::filesystem::path> ffmpegCandidates = standardFFmpegCandidates(),
                         std::function<Clock::time_point()> now = &Clock::now);
    // The program's one: the standard candidates and the system clock.
    static MediaImport& shared();

    // Converts `source` with ffmpeg (a child process, no shell). `progress`
    // gets 1.0 once the WAV is ready and is never called on a failure. A stop
    // request is looked at only after ffmpeg has exited. Throws
    // MediaImportError; a failed start of ffmpeg throws std::system_error.
    ImportedAudio importAudio(const std::filesystem::path& source, const Progress& progress = {},
                              std::stop_token stop = {});

    // The remembered ffmpeg, else the first candidate that runs ("-version"
    // exits 0), which is then remembered; none when no candidate runs.
    std::optional<std::filesystem::path> locateFFmpeg();

    // Removes what earlier runs left in the import folder: every entry created
    // more than 60 s before the clock's now, or of unknown age, except the
    // paths in `keeping` and folders holding one of them. Links are removed,
    // never followed. Logs what it freed; never throws.
    void sweepTemporaryFiles(const std::set<std::filesystem::path>& keeping = {}) const;

    // The import folder: "Lorvane" in the program's private temporary folder.
    // Not created here.
    static std::filesystem::path temporaryDirectory();
    // Makes the import folder and its parents, owner-only (0700, an existing
    // folder narrowed); throws std::filesystem::filesystem_error.
    static std::filesystem::path makeTemporaryDirectory();

    // Frames ÷ sample rate from the file's header, without decoding; none when
    // the file cannot be read as audio or its rate is 0.
    static std::optional<double> durationOfWAV(const std::filesystem::path& wav);

    // The ffmpeg candidates in lookup order: the program's own folder, then
    // /usr/local/bin and /usr/bin.
    static std::vector<std::filesystem::path> standardFFmpegCandidates();

private:
    const std::vector<std::filesystem::path> ffmpegCandidates_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::optional<std::filesystem::path> rememberedFFmpeg_;
};

}  // namespace lorvane

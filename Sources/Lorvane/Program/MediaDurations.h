#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class MainQueue;
class TaskPool;
}  // namespace platform

namespace lorvane {

// How long queued and dragged recordings play, measured once per path for the
// whole process, off the main thread. Every call is made on the main queue, and
// every callback comes there. A path is taken on once: asking again for a path
// already measured, failed or skipped does nothing, and one still being
// measured only adds the caller's callback to those waiting for it.
class MediaDurations {
public:
    // Opens a file and answers its playing time in seconds; none when it cannot
    // be read or has no audio. Called on a pool worker.
    using Opener = std::function<std::optional<double>(const std::filesystem::path&)>;

    struct Dependencies {
        Opener open;                          // durationOfAudioFile when empty
        platform::TaskPool* pool = nullptr;   // platform::TaskPool::shared() when null
        platform::MainQueue* main = nullptr;  // platform::mainQueue() when null
        int concurrentOpens = 2;              // files opened at once, at least one
    };

    MediaDurations();
    explicit MediaDurations(Dependencies dependencies);
    ~MediaDurations();
    MediaDurations(const MediaDurations&) = delete;
    MediaDurations& operator=(const MediaDurations&) = delete;

    // The program's durations, made on first use and never released.
    static MediaDurations& shared();

    // Takes on each path in order; `onMeasured` runs on the main queue after
    // each of them is measured (once per path that gets a duration).
    void measure(const std::vector<std::filesystem::path>& files, std::function<void()> onMeasured);

    std::optional<double> duration(const std::filesystem::path& file) const;
    // The sum of the durations when every file has one; none when any is
    // missing; 0 for no files.
    std::optional<double> total(const std::vector<std::filesystem::path>& files) const;

    // Whether a file's extension keeps it from being measured at all
    // (ogg, oga, opus, webm, mkv, amr, wma, in any letter case).
    static bool isUnmeasured(const std::filesystem::path& file);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The playing time of an audio file through the decoder: its length in frames
// over its rate (the audio stream's own duration, else the container's); none
// when the file cannot be opened, holds no audio stream or claims no length.
std::optional<double> durationOfAudioFile(const std::filesystem::path& file);

// A duration in rough Russian words, whatever the interface language: "меньше
// минуты" up to 59 s, "N минут(а/ы)" below an hour, "H ч MM мин" from an hour.
std::string formatRoughDuration(double seconds);

}  // namespace lorvane

#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "LorvaneCore/Pipeline/PipelineProgress.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class StandardError;
}

namespace lorvane {

// The one progress line of a console transcription on standard error, the
// standing line of its writer: rewritten in place (a carriage return, the
// line, and spaces over whatever was longer before), and kept apart from the
// log lines written meanwhile. Updates with a fraction come at most every
// 0.1 s (the others are dropped, not delayed); an update without one always
// shows. Any thread may report; every access and write happens under one lock.
class ConsoleProgressReporter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ConsoleProgressReporter(platform::StandardError& errors, Clock clock = {});

    void report(const PipelineProgress& progress);

    // A model's fetch, shown by its Russian line ("Скачиваю модели говорящих:
    // 12,5 МБ из 33 МБ", then "Проверяю модели говорящих: 1 из 2 файлов").
    // The first report of the bytes and the first of the check always show,
    // the others as fractions do; so does the first report after a fetch's.
    void report(const ModelFetchProgress& progress);

    // Clears the line (when one is shown) and leaves the cursor at its start.
    void finish();

    // The line a report shows: the stage's Russian title, then "  …" without
    // a fraction, else the percentage as "  %3.0f%%".
    static std::string line(const PipelineProgress& progress);

private:
    // Whether a report that may be dropped comes too soon after the last line; if not, that line is now.
    bool tooSoon(bool droppable);

    platform::StandardError& errors_;
    const Clock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> lastReportedAt_;  // none: the distant past
    std::optional<ModelFetchProgress::Kind> lastFetch_;                    // the last report's, when it was a fetch
};

}  // namespace lorvane

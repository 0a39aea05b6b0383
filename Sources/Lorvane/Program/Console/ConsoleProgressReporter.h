#pragma once

#include "LorvaneCore/Pipeline/PipelineProgress.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lorvane {

// The one progress line of a console transcription on standard error,
// rewritten in place: a carriage return, the line, and spaces over whatever
// was longer before. Updates with a fraction come at most every 0.1 s (the
// others are dropped, not delayed); an update without one always shows. Any
// thread may report; every access and write happens under one lock.
class ConsoleProgressReporter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ConsoleProgressReporter(std::FILE* errors = stderr, Clock clock = {});

    void report(const PipelineProgress& progress);

    // Clears the line (when one is shown) and leaves the cursor at its start.
    void finish();

    // The line a report shows: the stage's Russian title, then "  …" without
    // a fraction, else the percentage as "  %3.0f%%".
    static std::string line(const PipelineProgress& progress);

private:
    void write(const std::string& text);

    std::FILE* const errors_;
    const Clock clock_;
    std::mutex mutex_;
    size_t lastLineLength_ = 0;                                            // in characters; 0: no line on screen
    std::optional<std::chrono::steady_clock::time_point> lastReportedAt_;  // none: the distant past
};

}  // namespace lorvane

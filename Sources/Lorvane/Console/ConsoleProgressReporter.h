#pragma once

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

    // `title` is the stage's Russian title; the line is title + "  …" without a
    // fraction, else title + the percentage as "  %3.0f%%".
    void report(const std::string& title, std::optional<double> fraction);

    // Clears the line (when one is shown) and leaves the cursor at its start.
    void finish();

    // The line a report shows.
    static std::string line(const std::string& title, std::optional<double> fraction);

private:
    void write(const std::string& text);

    std::FILE* const errors_;
    const Clock clock_;
    std::mutex mutex_;
    size_t lastLineLength_ = 0;                                            // in characters; 0: no line on screen
    std::optional<std::chrono::steady_clock::time_point> lastReportedAt_;  // none: the distant past
};

}  // namespace lorvane

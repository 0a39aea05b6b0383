#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Standard error as the whole process writes to it: whole lines (the
// application log's mirror, the speech package's warnings, profiling lines,
// a command's messages) and at most one standing line, a progress line that
// ends in no line feed and is rewritten in place. Every write goes out under
// one lock and in one call, so the lines of several threads never mix.
//
// Lines written while a standing line is up never join it. On a terminal the
// standing line is covered with spaces first and drawn again below them;
// elsewhere (a file, a pipe) it is ended with a line feed, and the next
// standing line starts a line of its own.
class StandardError {
public:
    // Writes to `stream`. Whether it is a terminal is asked of its descriptor
    // when it matters; a stream without one (in memory) is not.
    explicit StandardError(std::FILE* stream);
    StandardError(const StandardError&) = delete;
    StandardError& operator=(const StandardError&) = delete;

    // Over the process's standard error; made on first use, never released.
    static StandardError& shared();

    std::FILE* stream() const { return stream_; }

    // Writes one or more lines; a line feed is added when `lines` does not end
    // in one. The error of a write that failed; none when all was written.
    std::error_code writeLines(std::string_view lines);

    // Puts `line` (one line, no control characters) up as the standing line:
    // a carriage return, the line, and spaces over whatever the line shown
    // before had more (in characters).
    std::error_code showStanding(std::string_view line);

    // Covers the standing line with spaces, when one is up, and leaves the
    // cursor at the start of its line.
    std::error_code clearStanding();

private:
    bool isTerminal() const;
    std::error_code write(std::string_view text);

    std::FILE* const stream_;
    std::mutex mutex_;
    std::string standing_;   // the standing line on screen; empty when none is
    std::size_t shown_ = 0;  // its length in characters
};

}  // namespace platform

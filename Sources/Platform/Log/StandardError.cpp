/*
 * Serialises all output to one stdio stream through a mutex, keeping at most one in-place progress
 * line beside whole lines. writeLines, showStanding and clearStanding each build their full output
 * as one string and pass it to write. write flushes the stdio buffer and then writes straight to
 * the descriptor, retrying interrupted and partial writes.
 */
#include "Platform/Log/StandardError.h"

#include "Platform/UnicodeText.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

StandardError::StandardError(std::FILE* stream) : stream_(stream) {}

StandardError& StandardError::shared() {
    static StandardError* errors = new StandardError(stderr);  // never released
    return *errors;
}

bool StandardError::isTerminal() const {
    const int descriptor = ::fileno(stream_);
    return descriptor >= 0 && ::isatty(descriptor) == 1;
}

std::error_code StandardError::write(std::string_view text) {
    // Whatever the stream still holds goes first, so the order stays that of the calls.
    std::fflush(stream_);
    const int descriptor = ::fileno(stream_);
    if (descriptor < 0) {
        // A stream without a descriptor goes through stdio. A short write or a failed flush clears
        // the stream's error flag and reports errno, or EIO when errno is zero.
        const size_t written = std::fwrite(text.data(), 1, text.size(), stream_);
        const bool flushed = std::fflush(stream_) == 0;
        if (written == text.size() && flushed) return {};
        std::clearerr(stream_);
        return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::error_code(errno, std::generic_category());
        // A write of zero bytes would loop forever, so it is reported as an I/O error.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::error_code StandardError::writeLines(std::string_view lines) {
    std::string text;
    std::lock_guard lock(mutex_);
    if (shown_ > 0) {
        if (isTerminal()) {
            // On a terminal the standing line is blanked and redrawn after the new lines.
            // Elsewhere it is ended with a line feed and forgotten, so the file does not repeat
            // it.
            text = "\r" + std::string(shown_, ' ') + "\r";
        } else {
            text = "\n";
            standing_.clear();
            shown_ = 0;
        }
    }
    text += lines;
    if (lines.empty() || lines.back() != '\n') text += '\n';
    text += standing_;  // drawn again below the lines; empty when nothing stands
    return write(text);
}

std::error_code StandardError::showStanding(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Measured in characters rather than bytes. If the previous line showed 12 characters and this
    // one has 9, three spaces follow it to cover the remainder.
    const size_t length = characterCount(line);
    std::string text = "\r";
    text += line;
    if (shown_ > length) text.append(shown_ - length, ' ');
    standing_ = line;
    shown_ = length;
    return write(text);
}

std::error_code StandardError::clearStanding() {
    std::lock_guard lock(mutex_);
    if (shown_ == 0) return {};
    const std::string text = "\r" + std::string(shown_, ' ') + "\r";
    standing_.clear();
    shown_ = 0;
    return write(text);
}

}  // namespace platform

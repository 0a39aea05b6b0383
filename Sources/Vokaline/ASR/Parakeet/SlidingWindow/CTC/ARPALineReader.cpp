/*
 * Reads a file line by line through one buffer: readLine looks for a line feed beyond the bytes
 * already searched and returns a trimmed view of that line through lineOf. When no line feed is
 * found, it drops the returned bytes and appends the next chunk. Returned views point into
 * buffer_, which the next call may shift or reallocate.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.h"

#include "Platform/Files/FileContents.h"
#include "Vokaline/Shared/PieceText.h"

#include <cerrno>
#include <unicode/uchar.h>
#include <unistd.h>

namespace vokaline {

namespace {

// Tab through carriage return and NEL are tested directly; any other scalar is trimmed when ICU
// puts it in a separator category.
bool isTrimmed(char32_t scalar) {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0;
}

}  // namespace

std::optional<ARPALineReader> ARPALineReader::open(const std::filesystem::path& file) {
    try {
        return ARPALineReader(platform::FileDescriptor(platform::openRegularFileForReading(file)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the byte is a visible ASCII character: nothing to trim there.
bool isVisibleASCII(char byte) { return byte > ' ' && byte < 0x7F; }

std::string_view ARPALineReader::lineOf(size_t end) const {
    const std::string_view line(buffer_.data() + start_, end - start_);
    if (!line.empty() && isVisibleASCII(line.front()) && isVisibleASCII(line.back())) return line;
    return trimmingScalars(line, isTrimmed);
}

std::optional<std::string_view> ARPALineReader::readLine() {
    while (true) {
        // Scanning resumes past the bytes already searched, so a line spread over many chunks is
        // searched only once.
        const size_t feed = buffer_.find('\n', start_ + scanned_);
        if (feed != std::string::npos) {
            const std::string_view line = lineOf(feed);
            start_ = feed + 1;
            scanned_ = 0;
            return line;
        }
        scanned_ = buffer_.size() - start_;
        if (eof_) {
            if (start_ == buffer_.size()) return std::nullopt;
            const std::string_view line = lineOf(buffer_.size());
            start_ = buffer_.size();
            scanned_ = 0;
            return line;
        }
        // Keep only the unreturned bytes, then append the next chunk.
        buffer_.erase(0, start_);
        start_ = 0;
        const size_t held = buffer_.size();
        buffer_.resize(held + chunkSize);
        ssize_t count;
        do {
            // A read interrupted by a signal before any byte arrives is retried.
            count = ::read(file_.get(), buffer_.data() + held, chunkSize);
        } while (count < 0 && errno == EINTR);
        buffer_.resize(held + (count > 0 ? static_cast<size_t>(count) : 0));
        if (count <= 0) eof_ = true;  // a read error ends the file like its end
    }
}

}  // namespace vokaline

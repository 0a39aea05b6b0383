#pragma once

#include "Platform/Files/FileDescriptor.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The lines of a text file, one at a time, read in chunks of 65,536 bytes:
// memory holds one line and one chunk, whatever the file's size. Lines end at
// a line feed; a last line without one is read too. The file closes when the
// reader goes.
class ARPALineReader {
public:
    static constexpr size_t chunkSize = 65536;

    // None when the file cannot be opened for reading (missing, unreadable,
    // not a regular file).
    static std::optional<ARPALineReader> open(const std::filesystem::path& file);

    // The next line without its line feed, with white space and line breaks
    // (general category Z, U+0009 to U+000D, U+0085) removed at both ends; the
    // bytes are passed on as read, valid UTF-8 or not. None at the end. The
    // text lives in the reader's buffer until the next call.
    std::optional<std::string_view> readLine();

private:
    explicit ARPALineReader(platform::FileDescriptor file) : file_(std::move(file)) {}
    std::string_view lineOf(size_t end) const;

    platform::FileDescriptor file_;
    std::string buffer_;  // read but not yet returned, from `start_`
    size_t start_ = 0;
    size_t scanned_ = 0;  // bytes from `start_` known to hold no line feed
    bool eof_ = false;
};

}  // namespace vokaline

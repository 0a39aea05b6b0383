#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The one rule for every file the program opens to read: links are followed,
// and anything that is not then a regular file is refused before a single
// read, without a blocking open (a named pipe with no writer, a device, a
// socket). Failures throw platform::PosixError with the system's error number
// (ENOENT for a missing file, ELOOP for a symbolic link loop, EISDIR for a
// folder...) or EFTYPE (79) for any other kind of file.

// Opens the file for reading under that rule; the descriptor (close-on-exec,
// blocking reads) belongs to the caller.
int openRegularFileForReading(const std::filesystem::path& file);

// The same check for readers that open the path themselves (the media
// decoder, say).
void requireRegularFile(const std::filesystem::path& file);

// The whole content of a file, read in one go under that rule. A file larger
// than `maximumSize` is refused with EFBIG (27) before anything is read.
std::string readFileContents(const std::filesystem::path& file, std::uintmax_t maximumSize = UINTMAX_MAX);

}  // namespace platform

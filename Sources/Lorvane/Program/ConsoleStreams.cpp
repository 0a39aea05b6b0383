/*
 * Writes raw text and a line feed to a C stream, with no formatting.
 */
#include "Lorvane/Program/ConsoleStreams.h"

namespace lorvane {

void writeLine(std::FILE* stream, std::string_view text) {
    // fwrite copies the bytes as they are, so percent signs and embedded NULs pass through
    // unchanged.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

}  // namespace lorvane

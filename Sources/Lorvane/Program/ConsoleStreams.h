#pragma once

#include <cstdio>
#include <string_view>

namespace lorvane {

// Where a console command writes: results to `output`, usage texts and
// failures to `errors`.
struct ConsoleStreams {
    std::FILE* output = stdout;
    std::FILE* errors = stderr;
};

// Writes the text as it is (never as a format) and a line feed.
void writeLine(std::FILE* stream, std::string_view text);

}  // namespace lorvane

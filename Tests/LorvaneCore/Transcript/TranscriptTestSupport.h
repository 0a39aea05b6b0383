/*
 * Helpers shared by the transcript tests: a fixed creation date, rangesOf to compare paragraph
 * layouts by their word ranges alone, and decodingErrorPath to turn a thrown DecodingError into
 * its key path.
 */
#pragma once

#include "LorvaneCore/Transcript/ParagraphSpan.h"
#include "Platform/Date.h"
#include "Platform/JSON/DecodingError.h"

#include <functional>
#include <string>
#include <vector>

namespace lorvane::testing {

// 2025-03-01T09:30:00Z
inline const platform::Date march1 = platform::dateFromUnixSeconds(1740821400);

inline std::vector<WordRange> rangesOf(const std::vector<ParagraphSpan>& paragraphs) {
    std::vector<WordRange> ranges;
    for (const auto& paragraph : paragraphs) ranges.push_back(paragraph.wordRange);
    return ranges;
}

// The key path of the platform::DecodingError that `read` throws, or "<no error>".
inline std::string decodingErrorPath(const std::function<void()>& read) {
    // Exceptions of any other type pass through to the test.
    try {
        read();
    } catch (const platform::DecodingError& error) {
        return error.keyPath();
    }
    return "<no error>";
}

}  // namespace lorvane::testing

#pragma once

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lorvane {

// Every record of the shared library, newest first; a library that cannot be
// read counts as empty (the commands that say so report nothing about it).
std::vector<TranscriptRecord> allRecordsOrNone();

// Every record of the shared library, newest first; when the library cannot
// be read, writes `failurePrefix` + the error's text to standard error and
// gives none.
std::optional<std::vector<TranscriptRecord>> allRecordsOrReport(std::string_view failurePrefix);

}  // namespace lorvane

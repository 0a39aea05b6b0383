#pragma once

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <filesystem>
#include <vector>

namespace lorvane::testing {

// The library the console commands find in the test's HOME, written through
// a store of the test's own over that folder. Newest first:
//   "Итоги недели.m4a"       a flat summary only;
//   "Пустой конспект.m4a"    a structured summary that is empty;
//   "IMG-file_0042.ogg"      from Telegram, sent by "Мария";
//   "Планёрка бюджета.m4a"   the two-speaker transcript with polished and
//                            glossary spans, a readable version, the rich
//                            structured summary and one paragraph span that
//                            ends one past the last word.
struct LibraryFixture {
    std::vector<TranscriptRecord> records;  // in the order above

    static LibraryFixture write();
};

// The library folder of the test's HOME.
std::filesystem::path libraryFolder();

// Makes the library folder unusable: a plain file stands at its path.
void blockLibraryFolder();

}  // namespace lorvane::testing

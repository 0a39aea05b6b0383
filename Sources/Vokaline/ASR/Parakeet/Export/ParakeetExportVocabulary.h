#pragma once

#include "Vokaline/Shared/Vocabulary.h"

#include <filesystem>

namespace vokaline {

// The export's vocab.txt: one "piece id" line per token, ids 0, 1, 2 ... in
// order, the blank "<blk>" on the last line.
struct ParakeetExportVocabulary {
    static constexpr char fileName[] = "vocab.txt";
    static constexpr char blankPiece[] = "<blk>";

    Vocabulary pieces;  // every token but the blank
    int blankId = 0;    // the last id; tokens and blank number blankId + 1

    // Throws AsrModelsError: modelNotFound for a missing file,
    // vocabularyInvalid naming the file and the line at fault: a line without
    // a piece and a decimal id, an id out of order or repeated, no "<blk>",
    // "<blk>" before the last line, or no line at all.
    static ParakeetExportVocabulary read(const std::filesystem::path& file);
};

}  // namespace vokaline

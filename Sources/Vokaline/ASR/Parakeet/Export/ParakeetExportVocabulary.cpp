/*
 * Reads vocab.txt with a size cap, splits it into lines, and parses each line as a piece and a
 * decimal id at the last space. It then finds "<blk>", requires it to be the last line and every
 * id to equal its zero-based line index, and keeps every piece but the blank. Read errors other
 * than a missing file, and every format fault, are thrown as vocabularyInvalid naming the file.
 */
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportVocabulary.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

namespace vokaline {

namespace {

// 64 MiB, passed to the file reader as the largest size it may return.
constexpr std::uintmax_t largestVocabularyFile = 64 << 20;
constexpr size_t maximumLines = size_t{1} << 22;

using Reason = ParakeetExportFault::Reason;

// The place is the vocabulary file with no feature name; `found` and `expected` mean whatever each
// reason puts there.
ParakeetExportFault vocabularyFault(Reason reason, int64_t found = 0, int64_t expected = 0) {
    ParakeetExportFault fault;
    fault.reason = reason;
    fault.place = {ParakeetExportVocabulary::fileName, ParakeetExportPlace::Kind::key, {}};
    fault.found = found;
    fault.expected = expected;
    return fault;
}

}  // namespace

ParakeetExportVocabulary ParakeetExportVocabulary::read(const std::filesystem::path& file) {
    std::string text;
    try {
        text = platform::readFileContents(file, largestVocabularyFile);
    } catch (const platform::PosixError& error) {
        // Only a missing file is modelNotFound; any other POSIX error becomes unreadable, carrying
        // its code and message.
        if (error.code() == ENOENT) throw AsrModelsError::modelNotFound(fileName, file);
        ParakeetExportFault unreadable = vocabularyFault(Reason::unreadable, error.code());
        unreadable.text = error.what();
        throw AsrModelsError::vocabularyInvalid(file, unreadable);
    }
    struct Line {
        std::string_view piece;
        int64_t id;
    };
    std::vector<Line> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The last space splits the line, so a piece may contain spaces: "a b 3" gives the piece
        // "a b" and the id 3.
        const size_t space = line.rfind(' ');
        int64_t id = -1;
        // The id must run to the end of the line, so "3x" is refused. `found` is the 1-based
        // number of the bad line.
        if (space == std::string_view::npos || space == 0 || space + 1 == line.size() ||
            std::from_chars(line.data() + space + 1, line.data() + line.size(), id).ptr != line.data() + line.size())
            throw AsrModelsError::vocabularyInvalid(
                file, vocabularyFault(Reason::lineMalformed, static_cast<int64_t>(lines.size()) + 1));
        lines.push_back({line.substr(0, space), id});
        if (lines.size() > maximumLines)
            throw AsrModelsError::vocabularyInvalid(
                file, vocabularyFault(Reason::tooManyLines, 0, static_cast<int64_t>(maximumLines)));
    }
    // The first "<blk>" is taken. Empty text leaves no lines, so it ends here as blankMissing.
    size_t blank = 0;
    while (blank < lines.size() && lines[blank].piece != blankPiece) ++blank;
    if (blank == lines.size()) throw AsrModelsError::vocabularyInvalid(file, vocabularyFault(Reason::blankMissing));
    if (blank + 1 != lines.size())
        throw AsrModelsError::vocabularyInvalid(
            file,
            vocabularyFault(Reason::blankNotLast, static_cast<int64_t>(blank) + 1, static_cast<int64_t>(lines.size())));
    ParakeetExportVocabulary vocabulary;
    for (size_t index = 0; index < lines.size(); ++index) {
        // Requiring id == index rejects gaps, repeats and reordering alike; `found` is the id read
        // and `expected` the index.
        if (lines[index].id != static_cast<int64_t>(index))
            throw AsrModelsError::vocabularyInvalid(
                file, vocabularyFault(Reason::idOutOfOrder, lines[index].id, static_cast<int64_t>(index)));
        if (index != blank) vocabulary.pieces.emplace(lines[index].id, std::string(lines[index].piece));
    }
    // The blank is known to be last here, so blankId is the line count minus 1.
    vocabulary.blankId = static_cast<int>(blank);
    return vocabulary;
}

}  // namespace vokaline

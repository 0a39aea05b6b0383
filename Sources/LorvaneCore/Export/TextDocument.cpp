/*
 * Turns export lines into one file, so blank entries at either end never pile up.
 */
#include "LorvaneCore/Export/TextDocument.h"

#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"

namespace lorvane {

std::string finishedTextDocument(const std::vector<std::string>& lines) {
    return trimmedNewlines(joinedText(lines, "\n")) + "\n";
}

}  // namespace lorvane

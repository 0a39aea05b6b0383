#include "LorvaneCore/Export/TextDocument.h"

#include "LorvaneCore/Shared/TextJoining.h"
#include "LorvaneCore/Shared/UnicodeText.h"

namespace lorvane {

std::string finishedTextDocument(const std::vector<std::string>& lines) {
    return trimmedNewlines(joinedText(lines, "\n")) + "\n";
}

}  // namespace lorvane

/*
 * Turns a rejection into a Russian log phrase: the markers kind gives the expected count, and the
 * words kind gives the paragraph, total, lost and added counts.
 */
#include "LorvaneCore/Polishing/PolishingRejection.h"

namespace lorvane {

std::string PolishingRejection::description() const {
    if (kind == Kind::markers) return "в ответе не нашлось " + std::to_string(expected) + " абзацев с маркерами";
    return "абзац " + std::to_string(paragraph) + ": из " + std::to_string(total) + " слов потеряно " +
           std::to_string(lost) + ", дописано " + std::to_string(added);
}

}  // namespace lorvane

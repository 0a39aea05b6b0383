#pragma once

#include "LorvaneCore/Transcript/ParagraphSpan.h"
#include "LorvaneCore/Transcript/SpeakerSpan.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"
#include "Vokaline/ASR/Parakeet/ASRResult.h"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace lorvane {

// Turns recognizer output into the two base layers of a transcript: words and
// paragraphs. Stateless; any thread may call it.
struct TranscriptAssembly {
    // A pause of at least this length between two words starts a paragraph.
    static constexpr double paragraphPauseSeconds = 1.5;
    // Past this length, the next sentence end starts a paragraph.
    static constexpr double maxParagraphSeconds = 45;

    // Special recognizer tokens that never become text (whole-string match).
    static const std::unordered_set<std::string_view>& ignoredTokens();

    // Joins the token timings into words; without usable timings spreads the
    // words of the text evenly over fallbackDuration (none when it is <= 0).
    static std::vector<TranscriptWord> words(const vokaline::ASRResult& result, double fallbackDuration);

    // Paragraphs covering every word once, in order: a break at each speaker
    // change, at each pause of paragraphPauseSeconds or more, and after a
    // sentence end once a paragraph would run past maxParagraphSeconds.
    // Speaker spans reaching outside the words are ignored; later spans win.
    static std::vector<ParagraphSpan> makeParagraphs(const std::vector<TranscriptWord>& words,
                                                     const std::vector<SpeakerSpan>& speakers);
};

}  // namespace lorvane

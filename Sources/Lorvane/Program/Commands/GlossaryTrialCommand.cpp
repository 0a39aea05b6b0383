/*
 * Shows how the sound-alike glossary matcher judges one typed phrase against one term. It prints
 * both phonetic keys and their similarity. It then runs the matcher over the phrase split into
 * made-up timed words and reports either the first substitution or that none was made, so the
 * trial needs no recording.
 */
#include "Lorvane/Program/Commands/GlossaryTrialCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "LorvaneCore/Glossary/Glossary.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "Platform/UUID.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace lorvane {

namespace {

// Used both for the printed threshold and for the matcher, so the figure shown is the one the
// decision was made with.
constexpr double threshold = 0.85;

// The number with `decimals` digits after a point, whatever the locale.
std::string fixed(double value, int decimals) {
    // std::to_chars ignores the C locale, so the output has a decimal point even where the locale
    // uses a comma.
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::vector<TranscriptWord> glossaryTrialWords(const std::string& phrase) {
    std::vector<TranscriptWord> words;
    size_t start = 0;
    // The loop runs once past the last blank so the final piece is taken. For "a  b" it yields "a"
    // at 0–0.28 s, skips the empty piece between the two blanks and yields "b" at 0.3–0.58 s. An
    // empty phrase gives no words.
    while (start <= phrase.size()) {
        const size_t end = std::min(phrase.find(' ', start), phrase.size());
        if (end > start) {
            const double at = 0.3 * static_cast<double>(words.size());
            words.push_back({phrase.substr(start, end - start), at, at + 0.28, 1.0f});
        }
        start = end + 1;
    }
    return words;
}

int runGlossaryTrial(const Arguments& arguments) {
    const std::optional<std::string> phrase = valueAfter(arguments, "--try-glossary");
    const std::optional<std::string> termText = valueAfter(arguments, "--term");
    if (!phrase || !termText) {
        std::fputs("Нужно два аргумента:\n  --try-glossary \"пери имплант ит\" --term \"периимплантит\"\n", stderr);
        return 2;
    }
    const std::vector<TranscriptWord> words = glossaryTrialWords(*phrase);
    const GlossaryTerm term{platform::UUID::random(), *termText, {}, true};
    const std::string phraseKey = Glossary::phoneticKey(*phrase);
    const std::string termKey = Glossary::phoneticKey(*termText);

    writeLine(stdout, "услышано:  «" + *phrase + "» → ключ " + phraseKey);
    writeLine(stdout, "термин:    «" + *termText + "» → ключ " + termKey);
    writeLine(stdout, "похожесть: " + fixed(Glossary::similarity(phraseKey, termKey), 3) + " (порог " +
                          fixed(threshold, 2) + ")");
    const std::vector<GlossarySpan> spans = Glossary::matches(words, {term}, threshold);
    if (spans.empty()) {
        writeLine(stdout, "→ не подставлено");
        return 0;
    }
    const GlossarySpan& span = spans.front();
    std::vector<std::string> heard;
    for (const int64_t index : span.wordRange.indices()) heard.push_back(words[static_cast<size_t>(index)].text);
    writeLine(stdout, "→ подставлено: «" + joinedText(heard, " ") + "» → «" + span.text + "» (" +
                          fixed(span.similarity, 3) + ")");
    return 0;
}

}  // namespace lorvane

/*
 * Turns recognizer output into timed words and groups those words into paragraphs. Token timings
 * go through TokenJoiner, which glues pieces into a word until a piece begins with the boundary
 * mark or a space. When no usable timings exist, the recognized text is split on spaces and spread
 * evenly over a fallback duration. makeParagraphs first resolves each word's speaker with
 * speakerPerWord. It then breaks on a speaker change, on a long pause, or on an over-long
 * paragraph that has reached a sentence end.
 */
#include "LorvaneCore/Transcript/TranscriptAssembly.h"

#include "LorvaneCore/Transcript/TextEdges.h"

#include <algorithm>
#include <utility>

namespace lorvane {

namespace {

// A piece starting with this mark begins a new word; any occurrence inside a piece is turned into
// a space.
constexpr std::string_view wordBoundaryMark = "\u2581";

// Joins subword tokens into words, one pass.
class TokenJoiner {
public:
    // The reservation is only an estimate of roughly two pieces per word; ignored_ refers to a
    // function-local static, so it outlives the joiner.
    explicit TokenJoiner(size_t tokenCount) : ignored_(TranscriptAssembly::ignoredTokens()) {
        words_.reserve(tokenCount / 2 + 1);
    }

    void take(const vokaline::TokenTiming& token) {
        const std::string_view piece = token.token;
        // Empty and ignored tokens leave the text, the timing and the confidence untouched.
        if (piece.empty() || ignored_.contains(piece)) return;
        const bool beginsWord = piece.starts_with(wordBoundaryMark) || piece.starts_with(' ');
        // A piece without a boundary continues the pending word, and the first piece starts one
        // either way.
        if (beginsWord && !text_.empty()) close();
        if (text_.empty()) start_ = token.startTime;
        appendWithMarksAsSpaces(piece);
        // A word's confidence is the lowest among its pieces.
        confidence_ = std::min(confidence_, token.confidence);
        lastEnd_ = token.endTime;
    }

    std::vector<TranscriptWord> finish() {
        close();
        return std::move(words_);
    }

private:
    void close() {
        // Trimming removes the space a leading mark became; e.g. "▁hel" then "lo" gives " hello",
        // which is stored as "hello", starting at "▁hel" and ending at "lo". Text made only of
        // marks or spaces is dropped.
        const std::string_view trimmed = textedges::trimHorizontalWhitespace(text_);
        // Clamping keeps a word's end from falling before its start.
        if (!trimmed.empty())
            words_.push_back(TranscriptWord{std::string(trimmed), start_, std::max(lastEnd_, start_), confidence_});
        text_.clear();
        // start_ needs no reset, because take sets it whenever text_ is empty.
        confidence_ = 1.0f;
    }

    void appendWithMarksAsSpaces(std::string_view piece) {
        size_t position = 0;
        while (true) {
            const size_t mark = piece.find(wordBoundaryMark, position);
            if (mark == std::string_view::npos) break;
            // Copies the text before the mark, so "a▁b" becomes "a b" within the same word.
            text_.append(piece, position, mark - position);
            text_.push_back(' ');
            position = mark + wordBoundaryMark.size();
        }
        text_.append(piece, position);
    }

    const std::unordered_set<std::string_view>& ignored_;
    std::vector<TranscriptWord> words_;
    std::string text_;
    double start_ = 0;
    double lastEnd_ = 0;
    float confidence_ = 1.0f;
};

std::vector<TranscriptWord> assembleWords(const std::vector<vokaline::TokenTiming>& tokens) {
    TokenJoiner joiner(tokens.size());
    for (const auto& token : tokens) joiner.take(token);
    return joiner.finish();
}

std::vector<TranscriptWord> spreadEvenly(const std::string& text, float confidence, double duration) {
    std::vector<std::string_view> pieces;
    const std::string_view whole = text;
    size_t position = 0;
    // `<=` lets the last piece end at the text's end; consecutive spaces give empty pieces, which
    // are skipped.
    while (position <= whole.size()) {
        const size_t space = std::min(whole.find(' ', position), whole.size());
        if (space > position) pieces.push_back(whole.substr(position, space - position));
        position = space + 1;
    }
    // Written as `!(duration > 0)` so that a NaN duration also yields no words.
    if (pieces.empty() || !(duration > 0)) return {};
    // E.g. "one two three" over 3 s gives [0,1], [1,2] and [2,3].
    const double step = duration / static_cast<double>(pieces.size());
    std::vector<TranscriptWord> words;
    words.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        words.push_back(TranscriptWord{std::string(pieces[i]), step * static_cast<double>(i),
                                       step * static_cast<double>(i + 1), confidence});
    return words;
}

// The speaker of each word; where spans overlap the later span wins. Spans
// are painted from the last one back, each word only once (the skip links jump
// over words already painted), so overlapping spans cost no more than the words.
std::vector<const std::string*> speakerPerWord(const std::vector<SpeakerSpan>& speakers, size_t wordCount) {
    std::vector<const std::string*> speakerOf(wordCount, nullptr);
    // The extra slot is a sentinel, so findUnpainted(last + 1) always has a root.
    std::vector<size_t> nextUnpainted(wordCount + 1);
    for (size_t i = 0; i <= wordCount; ++i) nextUnpainted[i] = i;
    // Follows the links to the first unpainted index at or after i, then points every index on the
    // path straight at it.
    const auto findUnpainted = [&](size_t i) {
        size_t root = i;
        while (nextUnpainted[root] != root) root = nextUnpainted[root];
        while (nextUnpainted[i] != root) i = std::exchange(nextUnpainted[i], root);
        return root;
    };
    for (auto span = speakers.rbegin(); span != speakers.rend(); ++span) {
        // Ranges outside the word count are skipped.
        if (!span->wordRange.isValid(static_cast<int64_t>(wordCount))) continue;
        const size_t last = static_cast<size_t>(span->wordRange.last());
        // E.g. A[0,4] then B[2,3]: B paints 2 and 3 first, A paints 0 and 1, then jumps to 4,
        // giving A, A, B, B, A.
        for (size_t i = findUnpainted(static_cast<size_t>(span->wordRange.first())); i <= last;
             i = findUnpainted(i + 1)) {
            speakerOf[i] = &span->speakerId;
            nextUnpainted[i] = i + 1;
        }
    }
    return speakerOf;
}

}  // namespace

const std::unordered_set<std::string_view>& TranscriptAssembly::ignoredTokens() {
    // string_views of literals with static storage, built once on the first call.
    static const std::unordered_set<std::string_view> tokens = {"<blank>", "<pad>", "<unk>", "<s>", "</s>"};
    return tokens;
}

std::vector<TranscriptWord> TranscriptAssembly::words(const vokaline::ASRResult& result, double fallbackDuration) {
    // Timings are preferred; the text fallback is used when they are absent, empty, or produce no
    // word.
    if (result.tokenTimings && !result.tokenTimings->empty()) {
        auto words = assembleWords(*result.tokenTimings);
        if (!words.empty()) return words;
    }
    return spreadEvenly(result.text, result.confidence, fallbackDuration);
}

std::vector<ParagraphSpan> TranscriptAssembly::makeParagraphs(const std::vector<TranscriptWord>& words,
                                                              const std::vector<SpeakerSpan>& speakers) {
    const int64_t count = static_cast<int64_t>(words.size());
    if (count == 0) return {};

    const auto speakerOf = speakerPerWord(speakers, words.size());
    // Compares the strings as well as the pointers, so two spans with the same identifier count as
    // one speaker, and two words without a speaker also match.
    const auto sameSpeaker = [](const std::string* a, const std::string* b) { return a == b || (a && b && *a == *b); };

    std::vector<ParagraphSpan> paragraphs;
    int64_t paragraphFirst = 0;
    double paragraphStart = words[0].startSeconds;
    for (int64_t i = 1; i < count; ++i) {
        const auto& previous = words[static_cast<size_t>(i - 1)];
        const auto& word = words[static_cast<size_t>(i)];
        // A pause of exactly paragraphPauseSeconds already breaks; a paragraph longer than
        // maxParagraphSeconds breaks only after a word ending a sentence.
        const bool breaks =
            !sameSpeaker(speakerOf[static_cast<size_t>(i - 1)], speakerOf[static_cast<size_t>(i)]) ||
            word.startSeconds - previous.endSeconds >= paragraphPauseSeconds ||
            (word.endSeconds - paragraphStart > maxParagraphSeconds && textedges::endsWithSentenceEnd(previous.text));
        if (!breaks) continue;
        paragraphs.push_back(ParagraphSpan{WordRange(paragraphFirst, i - 1)});
        paragraphFirst = i;
        paragraphStart = word.startSeconds;
    }
    // The last paragraph is always closed, so the spans cover every word in order without gaps.
    paragraphs.push_back(ParagraphSpan{WordRange(paragraphFirst, count - 1)});
    return paragraphs;
}

}  // namespace lorvane

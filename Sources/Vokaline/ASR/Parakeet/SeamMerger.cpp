/*
 * Merges the decoded tokens of two chunks whose audio overlaps into one sequence, and separately
 * removes nearby words that differ only in letter case. mergeChunks finds the overlap region from
 * timestamps and aligns the two sides with matches(), which accepts the same id or the same
 * case-variant canonical id close in time. It hands that alignment to mergeUsingMatches, which
 * splices at the matched tokens and repairs a seam that falls inside a word; with no usable
 * alignment it cuts at the overlap's midpoint. The splice-safe and case-variant id sets come from
 * the two static functions and are passed into each merge, while collapseSeamWordDuplicates groups
 * pieces into words through the vocabulary.
 */
#include "Vokaline/ASR/Parakeet/SeamMerger.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"
#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Shared/PieceText.h"

#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vokaline {

namespace {

constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;

// Converts a frame index to seconds; with 0.08 s frames, timestamp 100 starts at 8.0 s.
double startOf(const DecodedToken& token) { return token.timestamp * frameSeconds; }

// Uses ICU general-category masks: P covers every punctuation class, and the second helper also
// admits S, the symbol classes such as currency and math signs.
bool isPunctuationScalar(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_P_MASK) != 0; }
bool isPunctuationOrSymbol(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// The text without punctuation and white space (no line breaks) at either end.
std::string_view coreOf(std::string_view text) {
    return trimmingScalars(text, [](char32_t c) { return isPunctuationScalar(c) || isSpaceOrTab(c); });
}

// Decodes only the first UTF-8 scalar; a malformed sequence yields a negative scalar, which counts
// as not a letter. Its one caller passes non-empty text, because the duplicate check tests
// emptiness first.
bool startsWithLetter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t position = 0;
    UChar32 scalar;
    U8_NEXT(bytes, position, static_cast<int32_t>(text.size()), scalar);
    return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC);
}

// Without a splice-safe set, no token counts as a word start.
bool isSafe(const std::optional<SeamMerger::SpliceSafeIds>& safe, int token) { return safe && safe->count(token) > 0; }

// The first position at or after `from` whose token is splice-safe, else the count.
size_t nextSafe(const std::vector<DecodedToken>& tokens, size_t from, const SeamMerger::SpliceSafeIds& safe) {
    while (from < tokens.size() && safe.count(tokens[from].token) == 0) ++from;
    return from;
}

// Scans backward from `endingAt`, clamped to the last index, for the nearest splice-safe token,
// which is the start of the word holding that position. Returns nullopt when no token at or before
// it starts a word, and also for an empty list.
std::optional<size_t> wordInitialIndex(const std::vector<DecodedToken>& tokens, std::ptrdiff_t endingAt,
                                       const SeamMerger::SpliceSafeIds& safe) {
    for (std::ptrdiff_t i = std::min<std::ptrdiff_t>(endingAt, static_cast<std::ptrdiff_t>(tokens.size()) - 1); i >= 0;
         --i)
        if (safe.count(tokens[static_cast<size_t>(i)].token) > 0) return static_cast<size_t>(i);
    return std::nullopt;
}

// Removes the last word start within the last 12 tokens and everything after it.
bool popSeamWord(std::vector<DecodedToken>& tokens, const SeamMerger::SpliceSafeIds& safe) {
    // Only the trailing 12 tokens are searched, which bounds how much merged text can be dropped.
    // When none of them starts a word, the list is left unchanged and false sends the caller to
    // another route.
    const size_t lookBack = std::min<size_t>(tokens.size(), 12);
    for (size_t back = 1; back <= lookBack; ++back) {
        const size_t position = tokens.size() - back;
        if (safe.count(tokens[position].token) > 0) {
            // Scanning backwards, the first safe token found is the latest word start, so only the
            // final word is removed.
            tokens.resize(position);
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<SeamMerger::SpliceSafeIds> SeamMerger::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    SpliceSafeIds safe;
    for (const auto& [id, piece] : vocabulary) {
        // Empty pieces are skipped; otherwise an id qualifies when its piece begins a word or
        // consists only of punctuation or symbols.
        if (piece.empty()) continue;
        if (startsWithWordBoundary(piece) || everyScalar(piece, isPunctuationOrSymbol)) safe.insert(id);
    }
    return safe;
}

std::optional<SeamMerger::CaseVariantIds> SeamMerger::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Groups every id by its lower-cased piece; for example 'The' (7) and 'the' (19) share the key
    // 'the'.
    std::map<std::string, std::vector<int64_t>> groups;
    for (const auto& [id, piece] : vocabulary) groups[platform::lowercasedLocaleIndependent(piece)].push_back(id);
    CaseVariantIds canonical;
    for (auto& [lower, ids] : groups) {
        // A group of one has no variants and stays out of the map.
        if (ids.size() < 2) continue;
        std::sort(ids.begin(), ids.end());
        // The smallest id is the default after sorting, but an id whose piece is already lower
        // case is preferred. For [7, 19] that is 19, so both 7 and 19 map to 19 and compare equal
        // in matches().
        int64_t chosen = ids.front();
        for (int64_t id : ids)
            if (vocabulary.at(id) == lower) {
                chosen = id;
                break;
            }
        for (int64_t id : ids) canonical[id] = chosen;
    }
    // An empty map is reported as nullopt, so callers test a single condition.
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

bool SeamMerger::matches(const IndexedToken& a, const IndexedToken& b,
                         const std::optional<CaseVariantIds>& variants) const {
    bool same = a.token.token == b.token.token;
    if (!same && variants && !variants->empty()) {
        const auto first = variants->find(a.token.token);
        const auto second = variants->find(b.token.token);
        same = first != variants->end() && second != variants->end() && first->second == second->second;
    }
    // Requires the starts to be less than half the overlap apart; with the default 2.0 s overlap
    // that means under 1.0 s. This keeps a word repeated elsewhere in the window from aligning
    // with the wrong occurrence.
    return same && std::fabs(a.start - b.start) < 0.5 * overlapSeconds_;
}

std::vector<DecodedToken> SeamMerger::mergeChunks(const std::vector<DecodedToken>& left,
                                                  const std::vector<DecodedToken>& right,
                                                  const std::optional<SpliceSafeIds>& safe,
                                                  const std::optional<CaseVariantIds>& variants) const {
    // An empty side contributes nothing, so the other side is returned unchanged.
    if (left.empty()) return right;
    if (right.empty()) return left;
    // The left chunk ends one frame after its last token starts. If that is no later than the
    // right's first token, the chunks share no tokens and are simply concatenated.
    const double leftEnd = startOf(left.back()) + frameSeconds;
    const double rightStart = startOf(right.front());
    if (leftEnd <= rightStart) {
        std::vector<DecodedToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    std::vector<IndexedToken> overlapLeft, overlapRight;
    for (size_t i = 0; i < left.size(); ++i) {
        const double start = startOf(left[i]);
        // Candidates are left tokens ending within overlapSeconds_ before the right's first token,
        // and right tokens starting within overlapSeconds_ after leftEnd. For example, with
        // leftEnd 10.0 s, rightStart 8.0 s and a 2.0 s overlap, left tokens ending after 6.0 s and
        // right tokens starting before 12.0 s qualify.
        if (start + frameSeconds > rightStart - overlapSeconds_)
            overlapLeft.push_back({i, left[i], start, start + frameSeconds});
    }
    for (size_t j = 0; j < right.size(); ++j) {
        const double start = startOf(right[j]);
        if (start < leftEnd + overlapSeconds_) overlapRight.push_back({j, right[j], start, start + frameSeconds});
    }

    // Alignment needs at least two candidates on each side; otherwise the midpoint cut is used.
    if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
        std::vector<std::pair<size_t, size_t>> best;
        // Brute-force search for the longest diagonal run of consecutive matches from every start
        // pair; on a tie, the earliest run found is kept.
        for (size_t i = 0; i < overlapLeft.size(); ++i)
            for (size_t j = 0; j < overlapRight.size(); ++j) {
                if (!matches(overlapLeft[i], overlapRight[j], variants)) continue;
                std::vector<std::pair<size_t, size_t>> run;
                for (size_t a = i, b = j; a < overlapLeft.size() && b < overlapRight.size() &&
                                          matches(overlapLeft[a], overlapRight[b], variants);
                     ++a, ++b)
                    run.emplace_back(a, b);
                if (run.size() > best.size()) best = std::move(run);
            }
        // The run is accepted only if it covers at least half of the left candidates, using
        // integer division, so 7 candidates need a run of 3.
        if (!best.empty() && best.size() >= overlapLeft.size() / 2)
            return mergeUsingMatches(best, overlapLeft, overlapRight, left, right, safe);
        // Otherwise a longest common subsequence tolerates tokens inserted or dropped between the
        // two readings. Its matches become pairs of overlap indices.
        const auto alignment = SequenceMatcher::findLongestCommonSubsequence<IndexedToken>(
            overlapLeft, overlapRight,
            [&](const IndexedToken& a, const IndexedToken& b) { return matches(a, b, variants); });
        if (!alignment.empty()) {
            std::vector<std::pair<size_t, size_t>> pairs;
            for (const auto& match : alignment) pairs.emplace_back(match.leftStartIndex, match.rightStartIndex);
            return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, safe);
        }
    }

    // Fallback: each chunk is cut at its first token starting at or after the midpoint between
    // leftEnd and rightStart; for 10.0 s and 8.0 s that is 9.0 s.
    const double middle = (leftEnd + rightStart) / 2;
    const auto cutAt = [&](const std::vector<DecodedToken>& tokens) {
        size_t cut = 0;
        while (cut < tokens.size() && startOf(tokens[cut]) < middle) ++cut;
        return cut;
    };
    size_t leftCut = cutAt(left);
    size_t rightCut = cutAt(right);
    if (safe) {
        // The left cut moves forward to the next word start so the left keeps its last word whole,
        // except when it keeps nothing or everything. The right cut also moves forward, dropping
        // pieces that continue a word begun before the cut.
        if (leftCut != 0 && leftCut != left.size()) leftCut = nextSafe(left, leftCut, *safe);
        rightCut = nextSafe(right, rightCut, *safe);
    }
    std::vector<DecodedToken> merged(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftCut));
    merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(rightCut), right.end());
    return merged;
}

std::vector<DecodedToken> SeamMerger::mergeUsingMatches(const std::vector<std::pair<size_t, size_t>>& pairs,
                                                        const std::vector<IndexedToken>& overlapLeft,
                                                        const std::vector<IndexedToken>& overlapRight,
                                                        const std::vector<DecodedToken>& left,
                                                        const std::vector<DecodedToken>& right,
                                                        const std::optional<SpliceSafeIds>& safe) const {
    // Pairs index the overlap vectors, and their `index` fields translate them into positions in
    // the full chunks.
    std::vector<size_t> leftPositions, rightPositions;
    for (const auto& [i, j] : pairs) {
        leftPositions.push_back(overlapLeft[i].index);
        rightPositions.push_back(overlapRight[j].index);
    }
    // A reversed range yields an empty slice rather than an invalid iterator range.
    const auto slice = [](const std::vector<DecodedToken>& tokens, size_t from, size_t to) {
        return std::vector<DecodedToken>(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                         tokens.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)));
    };
    // Left tokens before the first match are kept, and each matched token is then taken from the
    // left chunk.
    std::vector<DecodedToken> merged = slice(left, 0, leftPositions.front());
    for (size_t k = 0; k < pairs.size(); ++k) {
        merged.push_back(left[leftPositions[k]]);
        if (k + 1 == pairs.size()) break;
        const auto leftGap = slice(left, leftPositions[k] + 1, leftPositions[k + 1]);
        const auto rightGap = slice(right, rightPositions[k] + 1, rightPositions[k + 1]);
        // Between two matches, the longer unmatched gap wins, with the left one taken on a tie;
        // for a contiguous run both gaps are empty.
        const auto& gap = rightGap.size() > leftGap.size() ? rightGap : leftGap;
        merged.insert(merged.end(), gap.begin(), gap.end());
    }

    const size_t lastRight = rightPositions.back();
    const size_t tail = lastRight + 1;
    // When the last match is the right chunk's final token, there is nothing after the seam to
    // append.
    if (tail >= right.size()) return merged;
    const auto appendRightFrom = [&](size_t from) {
        merged.insert(merged.end(), right.begin() + static_cast<std::ptrdiff_t>(std::min(from, right.size())),
                      right.end());
    };
    // The right tail can be appended directly when there is no safe set or when the tail begins a
    // new word.
    if (!safe || isSafe(safe, right[tail].token)) {
        appendRightFrom(tail);
        return merged;
    }
    // The seam falls inside a word of the right chunk: take that word whole from the right.
    if (const auto wordStart = wordInitialIndex(right, static_cast<std::ptrdiff_t>(lastRight), *safe);
        wordStart && popSeamWord(merged, *safe)) {
        // Merged has lost its final word (from within its last 12 tokens), and the right chunk
        // supplies that word from its start, so the word is not assembled from pieces of two
        // readings.
        appendRightFrom(*wordStart);
        return merged;
    }
    // Last resort: finish the word from the left chunk up to its next word start, then resume the
    // right chunk at its next word start after the seam, skipping the right's pieces of the same
    // word.
    const size_t lastLeft = leftPositions.back();
    const size_t leftWordEnd = nextSafe(left, lastLeft + 1, *safe);
    merged.insert(merged.end(), left.begin() + static_cast<std::ptrdiff_t>(std::min(lastLeft + 1, left.size())),
                  left.begin() + static_cast<std::ptrdiff_t>(leftWordEnd));
    appendRightFrom(nextSafe(right, tail, *safe));
    return merged;
}

std::vector<DecodedToken> SeamMerger::collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                                 const Vocabulary& vocabulary) const {
    // Fewer than two tokens cannot hold a duplicate pair, and without a vocabulary no words can be
    // formed.
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    struct Word {
        std::vector<DecodedToken> tokens;
        std::string text;
        int startTimestamp = 0;
    };
    std::vector<Word> words;
    for (const DecodedToken& token : tokens) {
        const auto found = vocabulary.find(token.token);
        const std::string_view piece = found == vocabulary.end() ? std::string_view() : found->second;
        // A piece that starts a word opens a new word stamped with its frame; other pieces extend
        // the current word, with the boundary marker removed from the text.
        if (words.empty() || startsWithWordBoundary(piece)) words.push_back({{}, {}, token.timestamp});
        words.back().tokens.push_back(token);
        words.back().text += droppingWordBoundary(piece);
    }
    // Sets the time window in frames: a 2.0 s overlap with 0.08 s frames rounds to 25 frames
    // between word starts.
    const int largestDistance = static_cast<int>(std::lround(overlapSeconds_ / frameSeconds));
    std::vector<bool> kept(words.size(), true);
    // The reference is the last kept word, and each new word is compared with it. It stays put
    // when the current word is dropped, so a run of variants is judged against one survivor.
    std::optional<size_t> reference;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!reference) {
            reference = i;
            continue;
        }
        const Word& current = words[i];
        const Word& previous = words[*reference];
        const std::string_view currentCore = coreOf(current.text);
        const std::string_view previousCore = coreOf(previous.text);
        const std::string currentLower = platform::lowercasedLocaleIndependent(currentCore);
        const std::string previousLower = platform::lowercasedLocaleIndependent(previousCore);
        // Looks at the untrimmed text's last byte, so 'Hello. hello' is left alone as a sentence
        // break.
        const bool previousEndsSentence =
            !previous.text.empty() && std::string_view(".?!:").find(previous.text.back()) != std::string_view::npos;
        // A duplicate needs cores that differ exactly but agree when lower-cased, a letter as the
        // first scalar, and word starts no more than largestDistance frames apart.
        const bool duplicates = !currentCore.empty() && !previousCore.empty() && currentCore != previousCore &&
                                currentLower == previousLower && startsWithLetter(currentCore) &&
                                !previousEndsSentence &&
                                current.startTimestamp - previous.startTimestamp <= largestDistance;
        if (!duplicates) {
            reference = i;
        } else if (currentCore == currentLower && previousCore != previousLower) {
            kept[*reference] = false;
            reference = i;
        } else {
            kept[i] = false;
        }
    }
    std::vector<DecodedToken> collapsed;
    for (size_t i = 0; i < words.size(); ++i)
        if (kept[i]) collapsed.insert(collapsed.end(), words[i].tokens.begin(), words[i].tokens.end());
    return collapsed;
}

}  // namespace vokaline

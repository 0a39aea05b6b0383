/*
 * Spots one keyword in a frame-by-token log-probability matrix with a CTC Viterbi recursion over
 * an expanded list of states, with a blank around each keyword symbol. walkRows does all the work:
 * it advances two StateRow buffers frame by frame and passes each finished row to a visitor.
 * fillDPTable's visitor copies every keyword column into full tables. keywordColumn's visitor
 * keeps only the normalised whole-keyword column, which ctcWordSpotMultiple scans for peaks before
 * mergedByStart joins overlapping spans. Nothing persists between calls.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kUnreachable = -kMax;
// A sum that starts from -MAX stays near -MAX after ordinary emissions are added. So any
// predecessor at or below half of -MAX still counts as unreachable, not as a very poor real score.
constexpr float kReachableFloor = -kMax / 2;

enum class SymbolKind : uint8_t { token, blank, wildcard };

// The states the recursion walks: blank, symbol 1, blank, ..., symbol N,
// blank. Odd states are keyword symbols; state 0 is the free blank before the
// keyword.
struct ExpandedSequence {
    // Holds 2N + 1 entries for N keyword tokens. Blank states carry token id 0, which is never
    // read for them.
    std::vector<SymbolKind> kinds;
    std::vector<int64_t> tokenIds;    // for token states
    std::vector<uint8_t> skipsBlank;  // whether state s may be entered from s - 2

    explicit ExpandedSequence(const std::vector<int64_t>& keywordTokens) {
        kinds.push_back(SymbolKind::blank);
        tokenIds.push_back(0);
        for (int64_t token : keywordTokens) {
            kinds.push_back(token == ContextBiasingConstants::wildcardTokenId ? SymbolKind::wildcard
                                                                              : SymbolKind::token);
            tokenIds.push_back(token);
            kinds.push_back(SymbolKind::blank);
            tokenIds.push_back(0);
        }
        skipsBlank.assign(kinds.size(), 0);
        // Only symbol states from 3 on can skip a blank, because state 1 has no s - 2 and blank
        // states never skip. With tokens [7, 7], state 3 cannot skip, so the repeat needs a blank
        // frame between. With [7, 9] it can skip. A wildcard may be entered straight from a token,
        // and a token straight from a wildcard.
        for (size_t s = 3; s < kinds.size(); s += 2) {
            const SymbolKind from = kinds[s - 2];
            if (kinds[s] == SymbolKind::token)
                skipsBlank[s] =
                    from == SymbolKind::wildcard || (from == SymbolKind::token && tokenIds[s - 2] != tokenIds[s]);
            else
                skipsBlank[s] = from == SymbolKind::token;
        }
    }
    size_t size() const { return kinds.size(); }
};

// The state scores, start frames and last-match frames of one row.
struct StateRow {
    std::vector<float> score;
    std::vector<int64_t> start;
    std::vector<int64_t> last;

    // State 0 is the free blank before the keyword. Its score is 0 in both buffers and the
    // recursion never writes it, so the keyword may begin on any frame.
    explicit StateRow(size_t states) : score(states, kUnreachable), start(states, 0), last(states, 0) {
        score[0] = 0.0f;
    }
    // The state that stands for keyword column i (1 ... N): the symbol 2i - 1
    // unless the blank after it scores strictly more.
    size_t column(int64_t i) const {
        const auto symbol = static_cast<size_t>(2 * i - 1);
        return score[symbol] >= score[symbol + 1] ? symbol : symbol + 1;
    }
};

// Runs the recursion over the frames and hands every row, 0 ... T, to
// `visit(t, row)`. Only two rows are kept at a time.
template <class Visit>
void walkRows(std::span<const std::vector<float>> logProbs, const std::vector<int64_t>& keywordTokens, int64_t blankId,
              Visit&& visit) {
    const ExpandedSequence sequence(keywordTokens);
    const size_t states = sequence.size();
    StateRow previous(states), current(states);
    visit(int64_t{0}, previous);
    const auto frames = static_cast<int64_t>(logProbs.size());
    for (int64_t j = 1; j <= frames; ++j) {
        const std::vector<float>& frame = logProbs[static_cast<size_t>(j - 1)];
        const auto width = static_cast<int64_t>(frame.size());
        const float blankEmission = blankId >= 0 && blankId < width ? frame[static_cast<size_t>(blankId)] : 0.0f;
        current.start[0] = j;
        for (size_t s = 1; s < states; ++s) {
            float emission = 0.0f;
            switch (sequence.kinds[s]) {
                case SymbolKind::token: {
                    const int64_t id = sequence.tokenIds[s];
                    emission = id >= 0 && id < width ? frame[static_cast<size_t>(id)] : kUnreachable;
                    break;
                }
                case SymbolKind::blank: emission = blankEmission; break;
                case SymbolKind::wildcard: break;
            }
            // For state 1, moving on comes from state 0, whose score is always 0, so the first
            // token can be read on any frame.
            const float stay = previous.score[s];
            const float move = previous.score[s - 1];
            float best = move;
            size_t from = s - 1;
            if (stay >= move) {
                best = stay;
                from = s;
            }
            if (sequence.skipsBlank[s] && previous.score[s - 2] > best) {
                best = previous.score[s - 2];
                from = s - 2;
            }
            // An unreachable predecessor keeps the state unreachable and clears its frames, so
            // -MAX plus an emission never passes as a score.
            if (best <= kReachableFloor) {
                current.score[s] = kUnreachable;
                current.start[s] = 0;
                current.last[s] = 0;
                continue;
            }
            current.score[s] = emission + best;
            // Row j has read frames 0 ... j - 1, so a keyword that leaves state 0 here starts on
            // frame j - 1. For example, a first token read in row 4 starts at frame 3. Later
            // states inherit the start of the state they came from.
            current.start[s] = from == 0 ? j - 1 : previous.start[from];
            // Symbol states set the exclusive end to j, while blanks keep their predecessor's end,
            // so trailing blank frames never lengthen a detection.
            current.last[s] = sequence.kinds[s] == SymbolKind::blank ? previous.last[from] : j;
        }
        visit(j, current);
        // After the swap, `current` holds the row from two frames back. Every state from 1 on is
        // rewritten on the next frame and state 0 keeps score 0, so nothing stale is read.
        std::swap(previous, current);
    }
}

// The normalised score of the whole keyword at every row 0 ... T, with the
// frames of its best alignment.
struct KeywordColumn {
    std::vector<float> score;
    std::vector<int64_t> start;
    std::vector<int64_t> end;
};

// Needs at least one token, because row.column(n) reads states 2n - 1 and 2n.
KeywordColumn keywordColumn(std::span<const std::vector<float>> logProbs, const std::vector<int64_t>& keywordTokens,
                            int64_t blankId) {
    const auto n = static_cast<int64_t>(keywordTokens.size());
    const int64_t count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    const float normaliser = static_cast<float>(count > 0 ? count : 1);
    KeywordColumn column;
    const size_t rows = logProbs.size() + 1;
    column.score.resize(rows);
    column.start.resize(rows);
    column.end.resize(rows);
    walkRows(logProbs, keywordTokens, blankId, [&](int64_t t, const StateRow& row) {
        const size_t state = row.column(n);
        const auto r = static_cast<size_t>(t);
        column.score[r] = row.score[state] / normaliser;
        column.start[r] = row.start[state];
        column.end[r] = row.last[state];
    });
    return column;
}

// Sorts by start frame, stably, so equal starts keep row order. It then folds each detection into
// the previous group while that group's exclusive end reaches the detection's start. Spans [2, 5)
// and [5, 8) touch and merge. {-3, [2, 6)} and {-1, [4, 9)} become {-1, [4, 9)}, because the
// greater score brings its later start along.
std::vector<CtcDPAlgorithm::Detection> mergedByStart(std::vector<CtcDPAlgorithm::Detection> detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.startFrame < b.startFrame; });
    std::vector<CtcDPAlgorithm::Detection> merged;
    for (const auto& next : detections) {
        if (merged.empty() || merged.back().endFrame < next.startFrame) {
            merged.push_back(next);
            continue;
        }
        auto& last = merged.back();
        if (next.score > last.score) {
            last.score = next.score;
            last.startFrame = next.startFrame;
        }
        last.endFrame = std::max(last.endFrame, next.endFrame);
    }
    return merged;
}

}  // namespace

CtcDPAlgorithm::DPTable CtcDPAlgorithm::fillDPTable(std::span<const std::vector<float>> logProbs,
                                                    const std::vector<int64_t>& keywordTokens, int64_t blankId) {
    const auto rows = static_cast<int64_t>(logProbs.size()) + 1;
    const auto n = static_cast<int64_t>(keywordTokens.size());
    DPTable table{Table<float>(rows, n + 1, kUnreachable), Table<int64_t>(rows, n + 1, 0),
                  Table<int64_t>(rows, n + 1, 0)};
    for (int64_t t = 0; t < rows; ++t) table.dp(t, 0) = 0.0f;
    if (n == 0) return table;
    walkRows(logProbs, keywordTokens, blankId, [&](int64_t t, const StateRow& row) {
        for (int64_t i = 1; i <= n; ++i) {
            const size_t state = row.column(i);
            table.dp(t, i) = row.score[state];
            table.backtrack(t, i) = row.start[state];
            table.lastMatch(t, i) = row.last[state];
        }
    });
    return table;
}

int64_t CtcDPAlgorithm::nonWildcardCount(const std::vector<int64_t>& keywordTokens) {
    return static_cast<int64_t>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](int64_t token) {
        return token != ContextBiasingConstants::wildcardTokenId;
    }));
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                                           const std::vector<int64_t>& keywordTokens,
                                                                           float minScore, bool mergeOverlap,
                                                                           int64_t blankId) {
    const auto n = static_cast<int64_t>(keywordTokens.size());
    const auto frames = static_cast<int64_t>(logProbs.size());
    // Fewer frames than tokens cannot hold the keyword, since each symbol state is entered on a
    // frame of its own.
    if (n == 0 || frames == 0 || frames < n) return {};
    const KeywordColumn column = keywordColumn(logProbs, keywordTokens, blankId);
    const auto at = [&](int64_t t) { return column.score[static_cast<size_t>(t)]; };
    const auto detectionAt = [&](int64_t t) {
        const auto r = static_cast<size_t>(t);
        return Detection{column.score[r], column.start[r], column.end[r]};
    };

    std::vector<Detection> detections;
    for (int64_t t = n; t <= frames; ++t) {
        const float f = at(t);
        const float previous = t > n ? at(t - 1) : kUnreachable;
        const float next = t < frames ? at(t + 1) : kUnreachable;
        // A peak needs the previous row not higher and the next row strictly lower, so a plateau
        // reports its last row. For -5, -2, -2, -4, the second -2 is taken. The edge rows compare
        // against -MAX. Every comparison with NaN is false, so a NaN row never peaks.
        if (previous <= f && next < f && f >= minScore) detections.push_back(detectionAt(t));
    }
    if (detections.empty()) {
        int64_t bestRow = -1;
        for (int64_t t = n; t <= frames; ++t)
            if (!std::isnan(at(t)) && (bestRow < 0 || at(t) > at(bestRow))) bestRow = t;
        if (bestRow >= 0 && at(bestRow) >= minScore) detections.push_back(detectionAt(bestRow));
    }
    return mergeOverlap ? mergedByStart(std::move(detections)) : detections;
}

}  // namespace vokaline
